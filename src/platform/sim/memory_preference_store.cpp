/*
 * Keeps the entries in a map that lives as long as the object, with Save only counting its calls.
 */
#include "platform/sim/memory_preference_store.h"

namespace sheetlens {

bool MemoryPreferenceStore::HasKey(std::string_view key) const {
    return m_entries.find(key) != m_entries.end();
}

int MemoryPreferenceStore::GetInt(std::string_view key, int fallback) const {
    auto found = m_entries.find(key);
    return found == m_entries.end() ? fallback : found->second;
}

// The lookup takes the string_view as it is; a std::string is built only for a new key.
void MemoryPreferenceStore::SetInt(std::string_view key, int value) {
    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        m_entries.emplace(std::string(key), value);
    } else {
        found->second = value;
    }
}

void MemoryPreferenceStore::Save() {
    ++m_saveCount;
}

void MemoryPreferenceStore::DeleteAll() {
    m_entries.clear();
}

}  // namespace sheetlens
