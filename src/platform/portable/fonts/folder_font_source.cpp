/*
 * Reads a folder's JSON font list into entries and answers font lookups from it, by script or by
 * character. Open is the one way to get an instance: it fills the entries and then sizes the two
 * per-entry tables in Faces to match, so one index serves all three. Script lookups need only the
 * entries, while FontFor opens FreeType faces on demand and keeps them for the life of the source.
 */
#include "platform/portable/fonts/folder_font_source.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

#include <ft2build.h>
#include FT_FREETYPE_H
#include <nlohmann/json.hpp>

namespace sheetlens {

struct FolderFontSource::Entry {
    FontFile file;
    std::vector<std::string> scripts;
};

// FreeType faces opened by FontFor, one slot per entry (nullptr: not opened yet or unreadable).
struct FolderFontSource::Faces {
    // Stays null until the first FontFor, so a source asked only about scripts never starts
    // FreeType.
    FT_Library library = nullptr;
    std::vector<FT_Face> faces;
    // Set once an open has been attempted. It tells a file that failed, which is not tried again,
    // from one not reached yet.
    std::vector<bool> tried;

    // Faces go before the library: FT_Done_FreeType destroys the faces it still owns, so releasing
    // them afterwards would touch freed memory.
    ~Faces() {
        for (FT_Face face : faces) {
            if (face != nullptr) {
                FT_Done_Face(face);
            }
        }
        if (library != nullptr) {
            FT_Done_FreeType(library);
        }
    }
};

namespace {

constexpr const char* kListName = "fonts.json";

bool PlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos;
}

}  // namespace

FolderFontSource::FolderFontSource() : m_faces(std::make_unique<Faces>()) {}

// Defined here because Entry and Faces are incomplete types in the header, and destroying the
// members needs their full definitions.
FolderFontSource::~FolderFontSource() = default;

Result<std::unique_ptr<FolderFontSource>> FolderFontSource::Open(const std::string& folder) {
    const std::string listPath = folder + "/" + kListName;
    std::ifstream in(listPath, std::ios::binary);
    if (!in) {
        return Error{"Cannot read the font list " + listPath};
    }
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // With exceptions off, malformed text yields a discarded value, which is no object and so
    // fails the check below.
    const nlohmann::json list = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (!list.is_object() || !list.contains("fonts") || !list["fonts"].is_array()) {
        return Error{"The font list " + listPath + " is not an object with a \"fonts\" array"};
    }
    auto source = std::unique_ptr<FolderFontSource>(new FolderFontSource());
    for (const nlohmann::json& item : list["fonts"]) {
        // A malformed entry is dropped alone, and the rest of the list still loads.
        if (!item.is_object() || !item.contains("file") || !item["file"].is_string()) {
            continue;
        }
        const std::string name = item["file"].get<std::string>();
        if (!PlainFileName(name)) {
            continue;
        }
        Entry entry;
        entry.file.path = folder + "/" + name;
        if (item.contains("index") && item["index"].is_number_integer()) {
            // A negative index makes FreeType only probe the file rather than load a face, so -1
            // becomes 0.
            entry.file.index = std::max(0, item["index"].get<int>());
        }
        if (item.contains("scripts") && item["scripts"].is_array()) {
            for (const nlohmann::json& script : item["scripts"]) {
                if (script.is_string()) {
                    entry.scripts.push_back(script.get<std::string>());
                }
            }
        }
        source->m_entries.push_back(std::move(entry));
    }
    source->m_faces->faces.assign(source->m_entries.size(), nullptr);
    source->m_faces->tried.assign(source->m_entries.size(), false);
    return source;
}

std::vector<FontFile> FolderFontSource::FontsForScript(std::string_view script) {
    std::vector<FontFile> files;
    for (const Entry& entry : m_entries) {
        // Tags must match exactly, case included. An entry without scripts is never found here,
        // but FontFor can still reach it.
        if (std::find(entry.scripts.begin(), entry.scripts.end(), script) != entry.scripts.end()) {
            files.push_back(entry.file);
        }
    }
    return files;
}

std::optional<FontFile> FolderFontSource::FontFor(char32_t character) {
    Faces& faces = *m_faces;
    if (faces.library == nullptr && FT_Init_FreeType(&faces.library) != 0) {
        // With the handle null again, the next call retries the initialisation, and no entry has
        // been marked as tried.
        faces.library = nullptr;
        return std::nullopt;
    }
    for (std::size_t i = 0; i < m_entries.size(); ++i) {
        if (!faces.tried[i]) {
            faces.tried[i] = true;
            FT_Face face = nullptr;
            if (FT_New_Face(faces.library, m_entries[i].file.path.c_str(), m_entries[i].file.index, &face) ==
                0) {
                faces.faces[i] = face;
            }
        }
        // Glyph index 0 means the font lacks the character. The search stops at the first hit, so
        // later files stay unopened until a character needs them.
        if (faces.faces[i] != nullptr && FT_Get_Char_Index(faces.faces[i], character) != 0) {
            return m_entries[i].file;
        }
    }
    return std::nullopt;
}

std::vector<FontFile> FolderFontSource::Files() const {
    std::vector<FontFile> files;
    files.reserve(m_entries.size());
    for (const Entry& entry : m_entries) {
        files.push_back(entry.file);
    }
    return files;
}

}  // namespace sheetlens
