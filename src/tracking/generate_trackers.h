#pragma once

// Tracker generation: one image target per marker row whose picture is in the cache, cloned from the
// designer's template, named after its picture and carrying a copy of its row.

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "tracking/shared_image_targets.h"

namespace sheetlens {

class DownloadContent;
class GetSpreadsheetData;

class GenerateTrackers final : public ComponentOf<GenerateTrackers> {
  public:
    // ---- Designer settings ----
    const SceneObject* ImageTargetPrefab = nullptr;

    // ---- State ----
    std::vector<std::string> GeneratedTargetList;
    sheetlens::DownloadContent* DownloadContent = nullptr;
    sheetlens::GetSpreadsheetData* GetSpreadsheetData = nullptr;

    // ---- Operations ----
    // Generates the target of marker row i, then waits one frame.
    FrameTask LoadTracker(int i);
    // Bound to a button: generates every listed target not generated yet.
    void LoadTrackers();

    // The generated targets that still exist, in generation order.
    const std::vector<Weak<SceneObject>>& generatedTargets() const { return m_generated; }

  protected:
    void Start() override;

  private:
    // Generates the target of row `row` from its target-list record.
    SceneObject* Generate(int row, const std::string& targetName, const std::string& targetPath);
    void AssignMetadata(SceneObject& target, int i);

    std::vector<Weak<SceneObject>> m_generated;
    // Rows with the same marker picture share its target; held by the controllers too, so it outlives
    // whichever of them goes last.
    std::shared_ptr<SharedImageTargets> m_sharedTargets = std::make_shared<SharedImageTargets>();
};

}  // namespace sheetlens
