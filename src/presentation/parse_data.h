#pragma once

// Content dispatch: turns a recognised marker's description into `dataList`, unloads what was shown
// before, starts the presenters whose URL is filled and attaches the content root to the found target.

#include <optional>
#include <string>

#include "catalog/metadata.h"
#include "engine/engine.h"
#include "presentation/content_metadata.h"

namespace sheetlens {

class ImageTrackerBehaviour;
class manageImage;
class manageLoaders;
class manageModel;
class manageMusic;
class manageVideo;
class manageWebsite;

class parseData final : public ComponentOf<parseData> {
  public:
    // ---- Designer settings ----
    Transform* ARContent = nullptr;

    // ---- State ----
    ContentMetadata dataList;
    sheetlens::ImageTrackerBehaviour* ImageTrackableBehaviour = nullptr;
    std::optional<MarkerRowContent> tempRepeatMetadataSpreadsheet;
    std::string tempRepeatMetadataCloud;
    sheetlens::manageImage* manageImage = nullptr;
    sheetlens::manageVideo* manageVideo = nullptr;
    sheetlens::manageWebsite* manageWebsite = nullptr;
    sheetlens::manageMusic* manageMusic = nullptr;
    sheetlens::manageModel* manageModel = nullptr;
    sheetlens::manageLoaders* manageLoaders = nullptr;
    bool cloud = false;
    bool spreadsheet = false;

    // ---- Operations ----
    void parseSpreadsheetMetadata(const MarkerRowContent& metadata);
    void parseMetadata(const std::string& json);
    // The retry step of the connectivity panels.
    void RepeatDownload();
    void unloadAll();
    // Bound to a button.
    void unloadContent();

  protected:
    void Start() override;
    void RemapReferences(const CloneMap& map) override { map.Remap(ARContent); }

  private:
    void manageContent();
    void AttachContentRoot();
    void UnloadPresenters();  // the four presenter unloads, in order
};

}  // namespace sheetlens
