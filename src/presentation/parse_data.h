#pragma once

// Content dispatch: turns a recognised marker's description into `dataList`, unloads what was shown
// before, starts the presenters whose URL is filled and attaches the content root to the found target.
//
// It also remembers which target's found dispatched the content shown, so that a lost only takes away
// the content of its own marker: a camera cut straight from one marker to the next reports the next
// one found before the previous one lost, in the same frame.
//
// To add a content kind:
//   1. src/catalog/records.h: its columns in `MarkerRowContent` and `RecordFields` (reader, JSON writer
//      and `Metadata` follow).
//   2. src/catalog/content_kinds.h: an entry in `kContentKinds` (word, URL column, cache-name rule).
//      Lint's ContentType words, the version clean-up and the "nothing filled" test below follow.
//   3. src/presentation/content_metadata.*: its record in `ContentMetadata`, its JSON members and its
//      case in `ContentUrl` (the compiler points at the switch).
//   4. Here: its copy in parseSpreadsheetMetadata, its start in manageContent (at its place in the fixed
//      order) and its unload in UnloadPresenters.
//   5. Its presenter, awaiting ShowContentProgress or PollProgress (progress_poll.h) for the indicators.
//   6. The main scene (app/main_scene.cpp): the presenter's object, its content objects and materials.
//   7. Drawing, if it shows something the draw list does not draw yet.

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

    // The target whose found dispatched the content shown now; a retry keeps it. None before the first
    // dispatch during a found, when the tracker named no target then, or once that target is destroyed.
    SceneObject* ContentTarget() const { return m_contentTarget.get(); }
    // Whether the content shown now is `target`'s, so that its lost unloads it. True as well when the
    // content's target is not known: then every lost unloads, as the tracker reports them.
    bool ShowsContentOf(const SceneObject& target) const;

  protected:
    void Start() override;
    void RemapReferences(const CloneMap& map) override { map.Remap(ARContent); }

  private:
    void manageContent();
    void AttachContentRoot();
    // The scene object of the target the tracker names now (during a found: the one being found).
    SceneObject* CurrentTarget() const;
    // Starts a dispatch's record of whose content it is; a retry shows the same marker's content.
    void NoteContentTarget();
    void UnloadPresenters();  // the four presenter unloads, in order

    Weak<SceneObject> m_contentTarget;
    bool m_repeating = false;  // within RepeatDownload
};

}  // namespace sheetlens
