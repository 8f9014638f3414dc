#pragma once

#include <string_view>

namespace sheetlens {

// The key-value store of integers that outlives the run.
class PreferenceStore {
  public:
    virtual ~PreferenceStore() = default;

    virtual bool HasKey(std::string_view key) const = 0;
    // An absent key reads as `fallback`.
    virtual int GetInt(std::string_view key, int fallback = 0) const = 0;
    virtual void SetInt(std::string_view key, int value) = 0;
    // Persists the current entries; a failure is logged by the backend, never thrown.
    virtual void Save() = 0;
    virtual void DeleteAll() = 0;
};

}  // namespace sheetlens
