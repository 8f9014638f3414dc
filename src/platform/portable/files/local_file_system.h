#pragma once

#include <string>

#include "platform/files.h"

namespace sheetlens {

// Files on the local disk. Paths are used as given; writes go through WriteFileAtomically.
class LocalFileSystem final : public FileSystem {
  public:
    LocalFileSystem(std::string persistentDataPath, std::string projectDataPath);

    // True for a regular file (or a link to one); a directory of that name is not a file.
    bool Exists(const std::string& path) const override;
    Result<std::string> ReadText(const std::string& path) const override;
    Result<Bytes> ReadBytes(const std::string& path) const override;
    Status WriteText(const std::string& path, std::string_view text) override;
    Status WriteBytes(const std::string& path, std::span<const std::uint8_t> bytes) override;
    Status Delete(const std::string& path) override;
    Status Rename(const std::string& from, const std::string& to) override;

    std::string PersistentDataPath() const override;
    std::string ProjectDataPath() const override;

  private:
    std::string m_persistentDataPath;
    std::string m_projectDataPath;
};

}  // namespace sheetlens
