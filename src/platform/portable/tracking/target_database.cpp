/*
 * Loads a list of targets and their pictures from a folder or a web address, a step at a time,
 * without blocking on a download. A Source turns a relative path into a Fetch, and the database
 * polls that Fetch until it yields bytes or an error, so the loading logic is the same for files
 * and downloads. Pump first drives the index, whose entries are checked one by one, then keeps a
 * bounded queue of picture fetches going. Results leave that queue in index order for
 * TakePictures, and taking them is what lets further fetches start. Bad entries and pictures
 * become error lines, while a bad index ends the load.
 */
#include "platform/portable/tracking/target_database.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <set>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/storage_layout.h"

namespace sheetlens {
namespace {

using nlohmann::json;

constexpr std::string_view kIndexName = "targets.json";

bool HasControlCharacter(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        // Plain char may be signed: without the cast a UTF-8 byte such as 0xC3 would be negative,
        // compare below 0x20 and make every accented name count as control text.
        auto byte = static_cast<unsigned char>(c);
        return byte < 0x20 || byte == 0x7F;
    });
}

// Every byte but the unreserved ones, so that nothing in a segment reads as URL syntax to the server.
std::string PercentEncodeSegment(std::string_view segment) {
    std::string encoded;
    for (char c : segment) {
        auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) != 0 || c == '-' || c == '.' || c == '_' || c == '~') {
            encoded.push_back(c);
        } else {
            // Two hex digits per byte, so a space becomes %20 and a two-byte UTF-8 letter becomes
            // two escapes, such as %C3%A9.
            encoded += fmt::format("%{:02X}", byte);
        }
    }
    return encoded;
}

// The limit counts bytes, not characters. The text is left out of the message and only `what`
// names it. Empty text passes, so callers that need content test for it themselves.
Status CheckText(const char* what, std::string_view text, std::size_t maxBytes) {
    if (text.size() > maxBytes) {
        return Error{fmt::format("{} is longer than {} bytes", what, maxBytes)};
    }
    if (HasControlCharacter(text)) {
        return Error{fmt::format("{} contains a control character", what)};
    }
    return {};
}

// A text member: `fallback` when missing (required members have none), an error for another type.
Result<std::string> TextMember(const json& entry, const char* name,
                               const std::optional<std::string>& fallback) {
    auto it = entry.find(name);
    // An explicit JSON null counts as missing, so it takes the fallback or, for a required member,
    // gives the same error as an absent one.
    if (it == entry.end() || it->is_null()) {
        if (fallback) {
            return *fallback;
        }
        return Error{fmt::format("\"{}\" is missing", name)};
    }
    if (!it->is_string()) {
        return Error{fmt::format("\"{}\" is not a text", name)};
    }
    return it->get<std::string>();
}

// Stops at the first rule an entry breaks, so each bad entry yields one error. The uid is read
// first because the name falls back to it. Members not asked for here are ignored.
Result<TargetDatabaseEntry> ReadEntry(const json& node, const TargetDatabaseLimits& limits) {
    if (!node.is_object()) {
        return Error{"not a JSON object"};
    }
    TargetDatabaseEntry entry;
    Result<std::string> uid = TextMember(node, "uid", std::nullopt);
    if (!uid) {
        return Error{uid.error()};
    }
    entry.uid = std::move(uid).value();
    if (entry.uid.empty()) {
        return Error{"\"uid\" is empty"};
    }
    if (Status checked = CheckText("\"uid\"", entry.uid, limits.maxNameBytes); !checked) {
        return Error{checked.error()};
    }
    Result<std::string> name = TextMember(node, "name", entry.uid);
    if (!name) {
        return Error{name.error()};
    }
    // The fallback above covers only a missing name; an empty one is replaced by the uid here, so
    // an accepted entry has a name to show.
    entry.name = name->empty() ? entry.uid : std::move(name).value();
    if (Status checked = CheckText("\"name\"", entry.name, limits.maxNameBytes); !checked) {
        return Error{checked.error()};
    }
    Result<std::string> picture = TextMember(node, "picture", std::nullopt);
    if (!picture) {
        return Error{picture.error()};
    }
    // Checked before the move below, because the error message still quotes the path.
    if (Status checked = CheckRelativePicturePath(*picture, limits.maxPathBytes); !checked) {
        return Error{fmt::format("picture \"{}\": {}", *picture, checked.error())};
    }
    entry.picture = std::move(picture).value();
    Result<std::string> metadata = TextMember(node, "metadata", std::string());
    if (!metadata) {
        return Error{metadata.error()};
    }
    // Only the size is checked: whether the text is valid Base64 is not tested at this point.
    if (metadata->size() > limits.maxMetadataBytes) {
        return Error{fmt::format("\"metadata\" is longer than {} bytes", limits.maxMetadataBytes)};
    }
    entry.metadata = std::move(metadata).value();
    if (auto scale = node.find("scale"); scale != node.end() && !scale->is_null()) {
        if (!scale->is_number()) {
            return Error{"\"scale\" is not a number"};
        }
        double value = scale->get<double>();
        // The upper bound keeps the cast to float in range: 1e39 is a valid double but exceeds
        // float's maximum of about 3.4e38, so it is refused. Zero and negative values fail the
        // first test.
        if (!(value > 0.0) || !(value <= std::numeric_limits<float>::max())) {
            return Error{"\"scale\" is not a positive number"};
        }
        entry.scale = static_cast<float>(value);
    }
    return entry;
}

}  // namespace

Status CheckRelativePicturePath(std::string_view path, std::size_t maxBytes) {
    if (path.empty()) {
        return Error{"the path is empty"};
    }
    if (path.size() > maxBytes) {
        return Error{fmt::format("the path is longer than {} bytes", maxBytes)};
    }
    if (path.front() == '/') {
        return Error{"an absolute path is not allowed"};
    }
    if (path.find(':') != std::string_view::npos) {
        return Error{"a ':' (a URL scheme or a drive) is not allowed"};
    }
    if (path.find('\\') != std::string_view::npos || HasControlCharacter(path)) {
        return Error{"backslashes and control characters are not allowed"};
    }
    // Runs while start <= size, not <, so that a trailing slash is caught. For "a/" the first
    // segment is "a" and start becomes 2, equal to the size; the next segment is empty and the
    // path is refused. For "a/b" start ends at 4, past the size of 3, and the loop stops.
    for (std::size_t start = 0; start <= path.size();) {
        // find gives npos for the last segment; min turns that into the end of the path.
        std::size_t end = std::min(path.find('/', start), path.size());
        std::string_view segment = path.substr(start, end - start);
        if (segment.empty() || segment == "." || segment == "..") {
            return Error{"empty, \".\" and \"..\" segments are not allowed"};
        }
        start = end + 1;
    }
    return {};
}

// ---- sources ----

// One fetch under way: done once Poll has given a result.
class TargetDatabase::Fetch {
  public:
    // Fetches are destroyed through pointers to this base, also while still under way when the
    // database goes away.
    virtual ~Fetch() = default;
    // Nullopt while under way; then the bytes, or an error (also for more than `maxBytes`).
    virtual std::optional<Result<Bytes>> Poll(std::size_t maxBytes) = 0;
};

// Start only creates the fetch; results and errors alike come out of its Poll. Source and Fetch
// are nested and only declared in the header, so users of the database never depend on them.
class TargetDatabase::Source {
  public:
    virtual ~Source() = default;
    // `path` passed CheckRelativePicturePath (or is the index's own name).
    virtual std::unique_ptr<Fetch> Start(const std::string& path) = 0;
};

class TargetDatabase::FolderSource final : public Source {
  public:
    FolderSource(const FileSystem& files, std::string folder) : m_files(files), m_folder(std::move(folder)) {}

    std::unique_ptr<Fetch> Start(const std::string& path) override {
        // With an empty folder the path is used alone; joining would give "/targets.json", an
        // absolute path.
        return std::make_unique<FolderFetch>(m_files, m_folder.empty() ? path : m_folder + "/" + path);
    }

  private:
    // Read at its first Poll, so that a Pump reads only the files whose turn it is.
    class FolderFetch final : public Fetch {
      public:
        FolderFetch(const FileSystem& files, std::string path) : m_files(files), m_path(std::move(path)) {}

        // Has a result on every call, so a folder fetch is never seen as under way. A read error
        // is passed on unchanged.
        std::optional<Result<Bytes>> Poll(std::size_t maxBytes) override {
            Result<Bytes> read = m_files.ReadBytes(m_path);
            if (read && read->size() > maxBytes) {
                return Result<Bytes>(Error{fmt::format("larger than {} bytes", maxBytes)});
            }
            return read;
        }

      private:
        const FileSystem& m_files;
        std::string m_path;
    };

    const FileSystem& m_files;
    std::string m_folder;
};

class TargetDatabase::UrlSource final : public Source {
  public:
    UrlSource(DownloadService& downloads, std::string baseUrl)
        : m_downloads(downloads), m_baseUrl(std::move(baseUrl)) {}

    std::unique_ptr<Fetch> Start(const std::string& path) override {
        std::string url = m_baseUrl;
        // Splits at the slashes so that they stay separators while the text between them is
        // encoded: "a b/c.png" adds "/a%20b/c.png" to the base URL. Encoding the whole path at
        // once would turn its slashes into %2F.
        for (std::size_t start = 0; start <= path.size();) {
            std::size_t end = std::min(path.find('/', start), path.size());
            url += "/" + PercentEncodeSegment(std::string_view(path).substr(start, end - start));
            start = end + 1;
        }
        return std::make_unique<UrlFetch>(m_downloads.Start(url));
    }

  private:
    class UrlFetch final : public Fetch {
      public:
        explicit UrlFetch(std::unique_ptr<Download> download) : m_download(std::move(download)) {}

        std::optional<Result<Bytes>> Poll(std::size_t maxBytes) override {
            // Checked while it arrives, so that an endless body is abandoned, not kept.
            if (m_download->Body().size() > maxBytes) {
                // Drops the download at once. After this the fetch must not be polled again, since
                // m_download is null; PumpIndex discards a fetch that has answered and
                // PumpPictures skips one that holds a result.
                m_download.reset();
                return Result<Bytes>(Error{fmt::format("larger than {} bytes", maxBytes)});
            }
            if (!m_download->IsDone()) {
                return std::nullopt;
            }
            if (m_download->Failed()) {
                return Result<Bytes>(
                    Error{fmt::format("{}: {}", m_download->Url(), m_download->ErrorText())});
            }
            // Copied out, because the download is destroyed along with this fetch soon after the
            // result is handed over.
            auto body = m_download->Body();
            return Result<Bytes>(Bytes(body.begin(), body.end()));
        }

      private:
        std::unique_ptr<Download> m_download;
    };

    DownloadService& m_downloads;
    std::string m_baseUrl;
};

// ---- the database ----

std::unique_ptr<TargetDatabase> TargetDatabase::FromFolder(const FileSystem& files, std::string folder,
                                                           TargetDatabaseLimits limits) {
    // Copied before `folder` is moved into the source, as both the source and Location() need it.
    std::string location = folder;
    // Plain new, because the constructor is private and std::make_unique could not call it.
    return std::unique_ptr<TargetDatabase>(new TargetDatabase(
        std::make_unique<FolderSource>(files, std::move(folder)), std::move(location), limits));
}

Result<std::unique_ptr<TargetDatabase>> TargetDatabase::FromUrl(DownloadService& downloads,
                                                                std::string baseUrl,
                                                                TargetDatabaseLimits limits) {
    if (!IsRemoteContentUrl(baseUrl) || baseUrl.find("://") + 3 >= baseUrl.size()) {
        return Error{fmt::format("target database {}: not an http or https URL", baseUrl)};
    }
    // The paths are appended to it; a query or fragment would swallow them.
    if (baseUrl.find_first_of("?#") != std::string::npos) {
        return Error{fmt::format("target database {}: a base URL has no query or fragment", baseUrl)};
    }
    std::string location = baseUrl;
    // UrlSource puts a "/" before each segment, so trailing ones are removed to avoid a doubled
    // slash. `location` was copied earlier and keeps the text as given.
    while (baseUrl.ends_with('/')) {
        baseUrl.pop_back();
    }
    return std::unique_ptr<TargetDatabase>(new TargetDatabase(
        std::make_unique<UrlSource>(downloads, std::move(baseUrl)), std::move(location), limits));
}

Result<std::unique_ptr<TargetDatabase>> TargetDatabase::Open(const std::string& location,
                                                             const FileSystem& files,
                                                             DownloadService& downloads,
                                                             TargetDatabaseLimits limits) {
    if (IsRemoteContentUrl(location)) {
        return FromUrl(downloads, location, limits);
    }
    // Without this, an unsupported scheme would be taken for a folder name and fail later with a
    // misleading read error.
    if (location.find("://") != std::string::npos) {
        return Error{
            fmt::format("target database {}: only folders and http or https URLs are read", location)};
    }
    return FromFolder(files, location, limits);
}

// Starts nothing: the first fetch begins with the first Pump.
TargetDatabase::TargetDatabase(std::unique_ptr<Source> source, std::string location,
                               TargetDatabaseLimits limits)
    : m_source(std::move(source)), m_location(std::move(location)), m_limits(limits) {}

// Defined here, where Source and Fetch are complete types, as the unique_ptr members need that to
// delete them.
TargetDatabase::~TargetDatabase() = default;

void TargetDatabase::Pump() {
    if (m_state != TargetDatabaseState::Loading) {
        return;
    }
    if (!m_indexRead) {
        PumpIndex();
    }
    // The state is tested again because PumpIndex may just have failed the load. When it
    // succeeded, the first pictures are started in the same Pump.
    if (m_state == TargetDatabaseState::Loading && m_indexRead) {
        PumpPictures();
    }
}

void TargetDatabase::PumpIndex() {
    // Started on the first call and kept across calls until it answers.
    if (m_index == nullptr) {
        m_index = m_source->Start(std::string(kIndexName));
    }
    std::optional<Result<Bytes>> read = m_index->Poll(m_limits.maxIndexBytes);
    if (!read) {
        return;
    }
    m_index.reset();
    if (!*read) {
        m_state = TargetDatabaseState::Failed;
        m_failure = fmt::format("{} could not be read: {}", kIndexName, read->error());
        return;
    }
    ReadIndex(read->value());
    // Set even when ReadIndex refused the content; the Failed state is what then keeps Pump from
    // going on to the pictures.
    m_indexRead = true;
}

void TargetDatabase::ReadIndex(const Bytes& bytes) {
    // The last argument turns exceptions off, so malformed text gives a discarded value to test
    // instead of a throw.
    json index = json::parse(bytes.begin(), bytes.end(), nullptr, false);
    if (index.is_discarded()) {
        m_state = TargetDatabaseState::Failed;
        m_failure = fmt::format("{} is not JSON", kIndexName);
        return;
    }
    if (!index.is_array()) {
        m_state = TargetDatabaseState::Failed;
        m_failure = fmt::format("{} is not a JSON array", kIndexName);
        return;
    }
    // Too many entries refuse the whole index rather than cutting it short, and this happens
    // before any entry is read.
    if (index.size() > m_limits.maxEntries) {
        m_state = TargetDatabaseState::Failed;
        m_failure =
            fmt::format("{} lists {} entries, more than {}", kIndexName, index.size(), m_limits.maxEntries);
        return;
    }
    std::set<std::string, std::less<>> uids;
    for (std::size_t i = 0; i < index.size(); ++i) {
        Result<TargetDatabaseEntry> entry = ReadEntry(index[i], m_limits);
        if (!entry) {
            // Entries are numbered from 1 in messages, counting the skipped ones, so the number
            // matches the position in the file.
            m_errors.push_back(fmt::format("{} entry {}: {}", kIndexName, i + 1, entry.error()));
            continue;
        }
        // The insert is also the duplicate test: the first valid entry with a uid wins. An entry
        // that failed its checks never gets here, so it does not claim its uid.
        if (!uids.insert(entry->uid).second) {
            m_errors.push_back(
                fmt::format("{} entry {}: uid \"{}\" is listed already", kIndexName, i + 1, entry->uid));
            continue;
        }
        m_entries.push_back(std::move(entry).value());
    }
}

// Polls, hands on, then refills, in that order, so slots freed by failed pictures are reused in
// the same call. Fetches started here get their first Poll in the next Pump.
void TargetDatabase::PumpPictures() {
    for (PictureFetch& fetching : m_fetching) {
        // A fetch that has answered is not polled again; its result waits here until the ones
        // before it are done.
        if (!fetching.result) {
            fetching.result = fetching.fetch->Poll(m_limits.maxPictureBytes);
        }
    }
    // Handed on in index order, so that a database loads the same way every time.
    while (!m_fetching.empty() && m_fetching.front().result) {
        PictureFetch done = std::move(m_fetching.front());
        m_fetching.pop_front();
        const TargetDatabaseEntry& entry = m_entries[done.entry];
        if (*done.result) {
            m_fetched.push_back({entry, std::move(done.result->value())});
        } else {
            m_errors.push_back(
                fmt::format("picture {} of target {}: {}", entry.picture, entry.uid, done.result->error()));
        }
    }

    // At least one, since a limit of 0 would start no fetch and leave the load in Loading for
    // good.
    const std::size_t ahead = std::max<std::size_t>(1, m_limits.picturesAhead);
    // Pictures not yet taken count too, which bounds the memory held. With a limit of 4, one fetch
    // under way and two pictures waiting leave room for one more start; four waiting pictures stop
    // fetching until TakePictures is called.
    while (m_next < m_entries.size() && m_fetching.size() + m_fetched.size() < ahead) {
        m_fetching.push_back({m_next, m_source->Start(m_entries[m_next].picture), std::nullopt});
        ++m_next;
    }
    // An index with no usable entries gets here at once and is Loaded in the Pump that read it.
    // Pictures may still be waiting in m_fetched, which is why Finished looks there as well.
    if (m_next >= m_entries.size() && m_fetching.empty()) {
        m_state = TargetDatabaseState::Loaded;
    }
}

std::vector<TargetDatabasePicture> TargetDatabase::TakePictures(std::size_t max) {
    std::vector<TargetDatabasePicture> taken;
    while (!m_fetched.empty() && taken.size() < max) {
        taken.push_back(std::move(m_fetched.front()));
        m_fetched.pop_front();
    }
    return taken;
}

// A failed load counts as finished too, so a caller looping on this must check State() to tell the
// two apart.
bool TargetDatabase::Finished() const {
    return m_state != TargetDatabaseState::Loading && m_fetched.empty();
}

std::vector<std::string> TargetDatabase::TakeErrors() {
    // Leaves the list empty, so each line is handed out once.
    return std::exchange(m_errors, {});
}

}  // namespace sheetlens
