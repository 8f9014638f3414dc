#include "platform/web/storage/storage_sync_schedule.h"

namespace sheetlens {

void StorageSyncSchedule::NoteWrite(double now) {
    m_dirty = true;
    m_lastWrite = now;
}

void StorageSyncSchedule::NotePageHidden(double now) {
    // Also with nothing noted: a change that no one reported (a cache's own rename) is kept this way,
    // and a copy of unchanged files writes nothing.
    if (!m_dirty) {
        m_lastWrite = now;
    }
    m_dirty = true;
    m_urgent = true;
}

std::optional<double> StorageSyncSchedule::DueAt() const {
    if (!m_dirty || m_running) {
        return std::nullopt;
    }
    return m_urgent ? m_lastWrite : m_lastWrite + m_quietSeconds;
}

bool StorageSyncSchedule::Begin(double now) {
    const std::optional<double> due = DueAt();
    if (!due || now < *due) {
        return false;
    }
    // Writes from here on are after the copy's snapshot and make it dirty again.
    m_dirty = false;
    m_urgent = false;
    m_running = true;
    return true;
}

void StorageSyncSchedule::Finished(double now, bool saved) {
    m_running = false;
    if (!saved) {
        NoteWrite(now);
    }
}

}  // namespace sheetlens
