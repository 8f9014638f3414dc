#pragma once

// The target database behind cloud recognition: a folder, or an http(s) base URL, that holds
// "targets.json" and the pictures it lists. The index is a JSON array of entries
//   {"uid": "...", "name": "...", "picture": "relative/path.png", "metadata": "<Base64>", "scale": 1.0}
// where uid and picture are required, name defaults to the uid, metadata (the Base64 text of a content
// description, kept as text: the controller decodes it) to "" and scale to 1.
//
// Loading runs on the main loop, one step per Pump(): the index first, then a few pictures at a time,
// read through the FileSystem (folder) or downloaded through the DownloadService (URL), which the main
// loop pumps itself. No threads.
//
// Everything in the index is outside input. A picture path is a relative path below the database and
// nothing else: no absolute paths, no "." or ".." segments, no backslashes, colons (URL schemes, drive
// letters) or control characters; for a URL each segment is percent-encoded, so that the server sees the
// same path. An entry that breaks a rule (or whose picture cannot be fetched) is skipped and leaves one
// line in Errors(); an index that cannot be read, is not an array, or is over the limits fails the load.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/downloads.h"
#include "platform/files.h"
#include "platform/result.h"

namespace sheetlens {

struct TargetDatabaseEntry {
    std::string uid;
    std::string name;
    // Checked, relative to the database, segments joined by "/".
    std::string picture;
    std::string metadata;
    float scale = 1.0F;
};

// An entry with its picture's bytes, as fetched.
struct TargetDatabasePicture {
    TargetDatabaseEntry entry;
    Bytes bytes;
};

struct TargetDatabaseLimits {
    std::size_t maxEntries = 10'000;
    std::size_t maxIndexBytes = 32u << 20;
    std::size_t maxPictureBytes = 16u << 20;
    std::size_t maxMetadataBytes = 256u << 10;
    // uid and name.
    std::size_t maxNameBytes = 256;
    std::size_t maxPathBytes = 1024;
    // Pictures being fetched plus those fetched and not taken yet; fetching waits while this many are.
    std::size_t picturesAhead = 4;
};

enum class TargetDatabaseState : std::uint8_t {
    Loading,
    // The index was read and every listed picture fetched or skipped; some may still wait to be taken.
    Loaded,
    // The index could not be read or was refused; FailureText() says why. Nothing is listed.
    Failed,
};

class TargetDatabase {
  public:
    // `files` must outlive the database.
    static std::unique_ptr<TargetDatabase> FromFolder(const FileSystem& files, std::string folder,
                                                      TargetDatabaseLimits limits = {});
    // An error for a URL that is not http or https. `downloads` must outlive the database.
    static Result<std::unique_ptr<TargetDatabase>> FromUrl(DownloadService& downloads, std::string baseUrl,
                                                           TargetDatabaseLimits limits = {});
    // A URL when `location` starts with "http://" or "https://", an error for any other "scheme://", else
    // a folder.
    static Result<std::unique_ptr<TargetDatabase>> Open(const std::string& location, const FileSystem& files,
                                                        DownloadService& downloads,
                                                        TargetDatabaseLimits limits = {});

    ~TargetDatabase();
    TargetDatabase(const TargetDatabase&) = delete;
    TargetDatabase& operator=(const TargetDatabase&) = delete;

    // One step of the load: polls the fetches under way and starts the next ones. Once per frame.
    void Pump();

    TargetDatabaseState State() const { return m_state; }
    const std::string& FailureText() const { return m_failure; }
    // The folder or base URL as given.
    const std::string& Location() const { return m_location; }
    // The entries the index listed that passed the checks, in index order; empty until it is read.
    const std::vector<TargetDatabaseEntry>& Entries() const { return m_entries; }
    // Pictures fetched since the last call, at most `max`, in index order. Taking them makes room for
    // the next fetches.
    std::vector<TargetDatabasePicture> TakePictures(std::size_t max);
    // True when nothing more will come from TakePictures.
    bool Finished() const;
    // One line per skipped entry or picture, oldest first; the failure of a failed load is not among them.
    std::vector<std::string> TakeErrors();

  private:
    class Source;
    class FolderSource;
    class UrlSource;
    class Fetch;

    TargetDatabase(std::unique_ptr<Source> source, std::string location, TargetDatabaseLimits limits);

    void PumpIndex();
    void ReadIndex(const Bytes& bytes);
    void PumpPictures();

    std::unique_ptr<Source> m_source;
    std::string m_location;
    TargetDatabaseLimits m_limits;
    TargetDatabaseState m_state = TargetDatabaseState::Loading;
    std::string m_failure;
    std::unique_ptr<Fetch> m_index;
    bool m_indexRead = false;
    std::vector<TargetDatabaseEntry> m_entries;
    // The next entry whose picture is to be fetched.
    std::size_t m_next = 0;
    struct PictureFetch {
        std::size_t entry = 0;
        std::unique_ptr<Fetch> fetch;
        std::optional<Result<Bytes>> result;
    };
    std::deque<PictureFetch> m_fetching;
    std::deque<TargetDatabasePicture> m_fetched;
    std::vector<std::string> m_errors;
};

// The checks a picture path from the index must pass; the error says which one failed.
Status CheckRelativePicturePath(std::string_view path, std::size_t maxBytes);

}  // namespace sheetlens
