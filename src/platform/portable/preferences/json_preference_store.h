#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/preferences.h"

namespace sheetlens {

using LogFn = std::function<void(std::string_view)>;

// Integers kept as one JSON object in a file. The file is read once at construction and written whole
// by Save(). A missing file is a first start and reads as empty. A file that cannot be read or is not
// a JSON object reads as empty; entries whose values are not 32-bit integers are dropped and the rest
// kept. Either way `onError` (may be empty) receives one line, and the next Save() writes a sound file.
class JsonPreferenceStore final : public PreferenceStore {
  public:
    JsonPreferenceStore(std::string path, LogFn onError);

    bool HasKey(std::string_view key) const override;
    int GetInt(std::string_view key, int fallback = 0) const override;
    void SetInt(std::string_view key, int value) override;
    // A failed write goes to `onError`; the entries stay in memory for the next attempt.
    void Save() override;
    // Clears the entries in memory; the file follows at the next Save().
    void DeleteAll() override;

  private:
    void Load();
    void ReportError(std::string_view line) const;

    std::string m_path;
    LogFn m_onError;
    std::map<std::string, int, std::less<>> m_entries;
};

}  // namespace sheetlens
