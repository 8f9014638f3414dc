/*
 * Forwards each change to the wrapped store first and notes it for the IndexedDB copy afterwards,
 * so the copy cannot start ahead of the change.
 */
#include "platform/web/storage/synced_storage.h"

#include "platform/web/storage/persistent_storage.h"

namespace sheetlens {

// The inner operation has already run when its status arrives here; a failed one schedules no copy
// and its error goes back untouched.
Status SyncedFileSystem::Noted(Status status) {
    if (status) {
        NoteStorageWrite();
    }
    return status;
}

Status SyncedFileSystem::WriteText(const std::string& path, std::string_view text) {
    return Noted(m_inner->WriteText(path, text));
}

Status SyncedFileSystem::WriteBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
    return Noted(m_inner->WriteBytes(path, bytes));
}

Status SyncedFileSystem::Delete(const std::string& path) {
    return Noted(m_inner->Delete(path));
}

Status SyncedFileSystem::Rename(const std::string& from, const std::string& to) {
    return Noted(m_inner->Rename(from, to));
}

void SyncedPreferenceStore::Save() {
    m_inner->Save();
    // A failed save changed nothing on disk; noting it anyway costs one idle copy.
    NoteStorageWrite();
}

}  // namespace sheetlens
