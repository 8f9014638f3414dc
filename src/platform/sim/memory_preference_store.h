#pragma once

#include <map>
#include <string>
#include <string_view>

#include "platform/preferences.h"

namespace sheetlens {

// Preferences in memory. Counts the saves so that tests can check that every write is saved at once.
class MemoryPreferenceStore final : public PreferenceStore {
  public:
    bool HasKey(std::string_view key) const override;
    int GetInt(std::string_view key, int fallback = 0) const override;
    void SetInt(std::string_view key, int value) override;
    void Save() override;
    void DeleteAll() override;

    int SaveCount() const { return m_saveCount; }
    const std::map<std::string, int, std::less<>>& Entries() const { return m_entries; }

  private:
    std::map<std::string, int, std::less<>> m_entries;
    int m_saveCount = 0;
};

}  // namespace sheetlens
