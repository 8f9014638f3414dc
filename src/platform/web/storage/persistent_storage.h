#pragma once

// The page's data directory kept across visits: Emscripten's IDBFS mounted there, loaded from
// IndexedDB before the session starts and copied back after writes. The browser has one such
// directory per page, so this is page-wide state behind free functions.

#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace sheetlens {

// Mounts IDBFS at `directory` (made if missing) and loads what earlier visits stored, then calls
// `done` from the browser's event loop. An error (no IndexedDB, as in some private windows; a
// refused database) still leaves `directory` usable in memory for this visit, so the viewer can run
// and re-download: the error says so. Called once per page; a second call only reports the first's
// outcome.
void MountPersistentStorage(const std::string& directory, std::function<void(Status)> done);

// A file under the mounted directory changed: it is copied to IndexedDB after a quiet second, or at
// once when the page is hidden. Harmless before the mount or without one.
void NoteStorageWrite();

// Where failures of the later copies are reported (one line each); empty: nowhere.
void SetStorageErrorSink(std::function<void(std::string_view)> sink);

}  // namespace sheetlens
