#include "platform/web/storage/persistent_storage.h"

#include <emscripten/emscripten.h>
#include <emscripten/eventloop.h>

#include <optional>
#include <utility>
#include <vector>

#include "platform/web/common/js_heap.h"
#include "platform/web/storage/storage_sync_schedule.h"

extern "C" {
void sheetlens_storage_mount(const char* directory);
void sheetlens_storage_sync();
}

namespace sheetlens {
namespace {

// The page has one data directory and IDBFS calls back into free functions, so the state of its
// mount lives here, once per page.
struct StorageState {
    enum class Mount { None, Loading, Persisted, MemoryOnly } mount = Mount::None;
    std::string loadError;
    std::vector<std::function<void(Status)>> waiting;
    StorageSyncSchedule schedule;
    long timer = 0;
    std::function<void(std::string_view)> errorSink;
    // One line per run of failed copies, not one a second while the browser refuses.
    bool failureReported = false;
};

StorageState& State() {
    static StorageState state;
    return state;
}

double NowSeconds() {
    return emscripten_get_now() / 1000.0;
}

void StartDueSync();

void OnTimer(void* /*unused*/) {
    State().timer = 0;
    StartDueSync();
}

// Starts the copy when it is due, else sets one timer for when it will be.
void StartDueSync() {
    StorageState& state = State();
    if (state.mount != StorageState::Mount::Persisted) {
        return;
    }
    if (state.timer != 0) {
        emscripten_clear_timeout(state.timer);
        state.timer = 0;
    }
    const double now = NowSeconds();
    if (state.schedule.Begin(now)) {
        sheetlens_storage_sync();
        return;
    }
    if (const std::optional<double> due = state.schedule.DueAt()) {
        state.timer = emscripten_set_timeout(OnTimer, (*due - now) * 1000.0 + 1.0, nullptr);
    }
}

}  // namespace

void MountPersistentStorage(const std::string& directory, std::function<void(Status)> done) {
    StorageState& state = State();
    switch (state.mount) {
        case StorageState::Mount::None:
            state.mount = StorageState::Mount::Loading;
            state.waiting.push_back(std::move(done));
            sheetlens_storage_mount(directory.c_str());
            return;
        case StorageState::Mount::Loading:
            state.waiting.push_back(std::move(done));
            return;
        case StorageState::Mount::Persisted:
            done(Status::Ok());
            return;
        case StorageState::Mount::MemoryOnly:
            done(Error{state.loadError});
            return;
    }
}

void NoteStorageWrite() {
    State().schedule.NoteWrite(NowSeconds());
    StartDueSync();
}

void SetStorageErrorSink(std::function<void(std::string_view)> sink) {
    State().errorSink = std::move(sink);
}

}  // namespace sheetlens

using sheetlens::State;
using sheetlens::StorageState;

extern "C" EMSCRIPTEN_KEEPALIVE void sheetlens_storage_mounted(char* error) {
    StorageState& state = State();
    const std::string text = sheetlens::TakeJsString(error);
    state.mount = text.empty() ? StorageState::Mount::Persisted : StorageState::Mount::MemoryOnly;
    state.loadError = text.empty() ? std::string() : text + "; files are kept for this visit only";
    std::vector<std::function<void(sheetlens::Status)>> waiting = std::move(state.waiting);
    for (auto& done : waiting) {
        done(text.empty() ? sheetlens::Status::Ok() : sheetlens::Status{sheetlens::Error{state.loadError}});
    }
    // Writes made while loading (none, when the entry waits as it should) go out now.
    sheetlens::StartDueSync();
}

extern "C" EMSCRIPTEN_KEEPALIVE void sheetlens_storage_synced(char* error) {
    StorageState& state = State();
    const std::string text = sheetlens::TakeJsString(error);
    state.schedule.Finished(sheetlens::NowSeconds(), text.empty());
    if (!text.empty() && !state.failureReported && state.errorSink) {
        state.errorSink("Stored files not saved to the browser: " + text);
    }
    state.failureReported = !text.empty();
    sheetlens::StartDueSync();
}

extern "C" EMSCRIPTEN_KEEPALIVE void sheetlens_storage_page_hidden() {
    State().schedule.NotePageHidden();
    sheetlens::StartDueSync();
}
