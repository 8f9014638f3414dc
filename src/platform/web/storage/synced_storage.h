#pragma once

#include <memory>
#include <string_view>

#include "platform/files.h"
#include "platform/preferences.h"

namespace sheetlens {

// The portable file system, telling the page's storage after each change so that it is copied to
// IndexedDB (persistent_storage.h). Reads and failures pass through unchanged.
class SyncedFileSystem final : public FileSystem {
  public:
    explicit SyncedFileSystem(std::unique_ptr<FileSystem> inner) : m_inner(std::move(inner)) {}

    bool Exists(const std::string& path) const override { return m_inner->Exists(path); }
    Result<std::string> ReadText(const std::string& path) const override { return m_inner->ReadText(path); }
    Result<Bytes> ReadBytes(const std::string& path) const override { return m_inner->ReadBytes(path); }
    Status WriteText(const std::string& path, std::string_view text) override;
    Status WriteBytes(const std::string& path, std::span<const std::uint8_t> bytes) override;
    Status Delete(const std::string& path) override;
    Status Rename(const std::string& from, const std::string& to) override;
    std::string PersistentDataPath() const override { return m_inner->PersistentDataPath(); }
    std::string ProjectDataPath() const override { return m_inner->ProjectDataPath(); }

  private:
    Status Noted(Status status);

    std::unique_ptr<FileSystem> m_inner;
};

// The portable preference store; a Save() is copied to IndexedDB with the other files.
class SyncedPreferenceStore final : public PreferenceStore {
  public:
    explicit SyncedPreferenceStore(std::unique_ptr<PreferenceStore> inner) : m_inner(std::move(inner)) {}

    bool HasKey(std::string_view key) const override { return m_inner->HasKey(key); }
    int GetInt(std::string_view key, int fallback = 0) const override {
        return m_inner->GetInt(key, fallback);
    }
    void SetInt(std::string_view key, int value) override { m_inner->SetInt(key, value); }
    void Save() override;
    void DeleteAll() override { m_inner->DeleteAll(); }

  private:
    std::unique_ptr<PreferenceStore> m_inner;
};

}  // namespace sheetlens
