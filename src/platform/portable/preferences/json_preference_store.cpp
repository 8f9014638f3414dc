/*
 * Holds integer preferences in a sorted map and mirrors them to a JSON file. The constructor fills
 * the map through Load(); lookups and changes then touch memory alone until Save() writes the
 * whole map. Failures reach the callback through ReportError(), so callers get no result to check.
 */
#include "platform/portable/preferences/json_preference_store.h"

#include <exception>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <system_error>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/files.h"

namespace sheetlens {
namespace {

using Json = nlohmann::json;

// Unsigned numbers are tested first because the library counts them as integers too:
// 18446744073709551615 read as signed would come out as -1 and pass. 2147483647 fits, 2147483648
// does not, and 1.0 is refused as a float.
bool FitsInt(const Json& value) {
    if (value.is_number_unsigned()) {
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<int>::max());
    }
    if (value.is_number_integer()) {
        auto number = value.get<std::int64_t>();
        return number >= std::numeric_limits<int>::min() && number <= std::numeric_limits<int>::max();
    }
    return false;
}

}  // namespace

JsonPreferenceStore::JsonPreferenceStore(std::string path, LogFn onError)
    : m_path(std::move(path)), m_onError(std::move(onError)) {
    Load();
}

bool JsonPreferenceStore::HasKey(std::string_view key) const {
    return m_entries.find(key) != m_entries.end();
}

int JsonPreferenceStore::GetInt(std::string_view key, int fallback) const {
    auto found = m_entries.find(key);
    return found == m_entries.end() ? fallback : found->second;
}

void JsonPreferenceStore::SetInt(std::string_view key, int value) {
    // The map's transparent comparison looks up the view directly, so a std::string is built only
    // for a new key.
    auto found = m_entries.find(key);
    if (found == m_entries.end()) {
        m_entries.emplace(std::string(key), value);
    } else {
        found->second = value;
    }
}

void JsonPreferenceStore::Save() {
    Json document = Json::object();
    for (const auto& [key, value] : m_entries) {
        document[key] = value;
    }
    // Keys come from outside (sheet cells); replacing invalid UTF-8 keeps dump() from throwing.
    std::string text = document.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
    if (Status written = WriteFileAtomically(m_path, text); !written) {
        ReportError(fmt::format("Preferences not saved: {}", written.error()));
    }
}

void JsonPreferenceStore::DeleteAll() {
    m_entries.clear();
}

void JsonPreferenceStore::Load() {
    std::error_code ec;
    // Only a file known to be missing is passed over in silence; any other status goes on to the
    // read, whose failure is reported.
    if (std::filesystem::status(m_path, ec).type() == std::filesystem::file_type::not_found) {
        return;
    }
    const Result<std::string> text = ReadRegularTextFile(m_path, kMaxTextFileBytes);
    if (!text) {
        ReportError(fmt::format("Preferences {} unreadable ({}); starting empty", m_path, text.error()));
        return;
    }

    Json document;
    try {
        document = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
    } catch (const std::exception&) {
        // Parse errors already come back as a discarded value; an exception thrown for another
        // reason is turned into the same state, so one check below handles both.
        document = Json(Json::value_t::discarded);
    }
    if (document.is_discarded() || !document.is_object()) {
        ReportError(fmt::format("Preferences {} are not a JSON object; starting empty", m_path));
        return;
    }
    int dropped = 0;
    for (const auto& [key, value] : document.items()) {
        if (FitsInt(value)) {
            m_entries.emplace(key, value.get<int>());
        } else {
            ++dropped;
        }
    }
    if (dropped > 0) {
        ReportError(
            fmt::format("Preferences {}: dropped {} entries that are not 32-bit integers", m_path, dropped));
    }
}

void JsonPreferenceStore::ReportError(std::string_view line) const {
    if (m_onError) {
        m_onError(line);
    }
}

}  // namespace sheetlens
