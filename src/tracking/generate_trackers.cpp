/*
 * Turns marker rows and their picture records into image target objects. LoadTracker serves one
 * row and LoadTrackers goes through the records; both pair row and record by the picture's cache
 * file name. Generate then clones the template, fills in the controller and copies the row's
 * metadata. Start has to find the two data components first. GeneratedTargetList lets LoadTrackers
 * skip names already done, so it can run again as the record list grows.
 */
#include "tracking/generate_trackers.h"

#include <algorithm>
#include <string_view>

#include "catalog/get_spreadsheet_data.h"
#include "catalog/metadata.h"
#include "content_cache/download_content.h"
#include "platform/storage_layout.h"
#include "tracking/image_target_controller.h"
#include "tracking/shared_image_targets.h"

namespace sheetlens {

namespace {

void RemoveAll(std::string& text, std::string_view part) {
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at)) {
        text.erase(at, part.size());
    }
}

// The object is named after its picture without the two endings the cache writes; other letter cases
// stay, as the names of targets generated earlier already do.
std::string TargetObjectName(std::string targetName) {
    // Occurrences inside the name go too, not just the last ending: "a.jpg.b.png" becomes "a.b".
    RemoveAll(targetName, ".jpg");
    RemoveAll(targetName, ".png");
    return targetName;
}

}  // namespace

void GenerateTrackers::Start() {
    // Either pointer stays null when the scene has no such component; the two loading methods test
    // for that and log an error.
    DownloadContent = FindObjectOfType<sheetlens::DownloadContent>();
    GetSpreadsheetData = FindObjectOfType<sheetlens::GetSpreadsheetData>();
}

FrameTask GenerateTrackers::LoadTracker(int i) {
    const std::vector<SpreadsheetContentMetadata>* markers =
        GetSpreadsheetData != nullptr ? &GetSpreadsheetData->markers : nullptr;
    if (markers == nullptr || DownloadContent == nullptr || i < 0 || i >= static_cast<int>(markers->size())) {
        log().Error("Tracker of marker row {} couldn't be generated: there is no such row", i);
        co_return;
    }
    // The record made from row i carries the row's cache file name; rows sharing a last piece share it.
    const std::string_view name = PictureCacheName((*markers)[i].ImageTargetURL);
    const auto& records = DownloadContent->targetsURL;
    const auto record = std::find_if(records.begin(), records.end(),
                                     [name](const Targets& target) { return target.TargetName == name; });
    if ((*markers)[i].ImageTargetURL.empty() || record == records.end()) {
        log().Error("Tracker of marker row {} couldn't be generated: the row has no listed marker picture",
                    i);
        co_return;
    }
    // Unlike LoadTrackers, this path does not consult GeneratedTargetList, so a second call for
    // the same row makes a second target.
    Generate(i, record->TargetName, record->TargetPath);
    co_await NextFrame();
}

void GenerateTrackers::LoadTrackers() {
    if (DownloadContent == nullptr || GetSpreadsheetData == nullptr) {
        log().Error("Trackers couldn't be loaded: the target list is missing");
        return;
    }
    const std::vector<Targets> records = DownloadContent->targetsURL;  // generation may not change it
    log().Info("Load Trackers: {}", records.size());
    const auto& markers = GetSpreadsheetData->markers;
    for (const Targets& record : records) {
        // Generate appends to this list during the loop, so a second record of the same name is
        // skipped once the first has succeeded.
        if (std::find(GeneratedTargetList.begin(), GeneratedTargetList.end(), record.TargetName) !=
            GeneratedTargetList.end()) {
            continue;
        }
        // The row the record was made from: the first with that picture (later ones share the record).
        const auto row = std::find_if(markers.begin(), markers.end(), [&record](const auto& marker) {
            return !marker.ImageTargetURL.empty() &&
                   PictureCacheName(marker.ImageTargetURL) == record.TargetName;
        });
        if (row == markers.end()) {
            log().Error("Tracker {} couldn't be generated: no marker row has its picture", record.TargetName);
            continue;
        }
        // The iterator distance is the row index: when rows 2 and 5 share a picture, the target
        // carries the metadata of row 2.
        Generate(static_cast<int>(row - markers.begin()), record.TargetName, record.TargetPath);
    }
}

SceneObject* GenerateTrackers::Generate(int row, const std::string& targetName,
                                        const std::string& targetPath) {
    // Checked before cloning, so a template lacking either component leaves no half-built object
    // behind; the clone's components are used below without another test.
    if (ImageTargetPrefab == nullptr || ImageTargetPrefab->GetComponent<ImageTargetController>() == nullptr ||
        ImageTargetPrefab->GetComponent<Metadata>() == nullptr) {
        log().Error(
            "Tracker {} couldn't be generated: the image target template needs an "
            "ImageTargetController and a Metadata",
            targetName);
        return nullptr;
    }
    SceneObject& target = engine().Instantiate(*ImageTargetPrefab, nullptr);
    target.transform().localScale = glm::vec3(1);
    auto* controller = target.GetComponent<ImageTargetController>();
    controller->TargetName = targetName;
    controller->TargetPath = targetPath;
    // The same store goes to each controller generated here, which is how their loads can find one
    // another's targets.
    controller->sharedTargets = m_sharedTargets;
    target.SetName(TargetObjectName(targetName));
    // The controller's set-up builds its target from the fields above, so they are filled in
    // before the object is switched on.
    target.SetActive(true);
    AssignMetadata(target, row);
    GeneratedTargetList.push_back(targetName);
    m_generated.emplace_back(&target);
    return &target;
}

void GenerateTrackers::AssignMetadata(SceneObject& target, int i) {
    // LoadTracker and LoadTrackers supply an index inside markers, and Generate has tested the
    // template for a Metadata, so neither is tested here.
    target.GetComponent<Metadata>()->AssignFrom(GetSpreadsheetData->markers[i]);
}

}  // namespace sheetlens
