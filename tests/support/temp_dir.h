#pragma once

#include <filesystem>
#include <string>

namespace sheetlens::testing {

// A fresh directory under the system temp dir, removed with everything in it on destruction.
class TempDir {
  public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return m_path; }
    std::string str() const { return m_path.string(); }
    std::string operator/(std::string_view name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

// The whole file as bytes in a string; empty when it cannot be read.
std::string ReadFileText(const std::filesystem::path& path);

}  // namespace sheetlens::testing
