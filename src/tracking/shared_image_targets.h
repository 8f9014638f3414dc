#pragma once

// The image targets of generated targets, one per marker picture: rows that share a picture share its
// decoded target (features, model, preview) and its runtime id, so a table of many rows on a few
// pictures decodes and builds each picture once and the tracker holds it once.
//
// Ownership: the targets themselves are held by the controllers that use them; this only keeps weak
// handles, so a picture's target goes away with the last target object that uses it.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <unordered_map>

#include "platform/tracking.h"

namespace sheetlens {

class SharedImageTargets {
  public:
    // What a target was made from. A file replaced under the same path (a newer version of the row's
    // picture) has other bytes, so it is not taken for the old one.
    struct Source {
        std::string path;
        std::string name;
        float scale = 1.0F;
        std::uint8_t kind = 0;  // how the bytes were read: picture or target data
        std::uint64_t contentHash = 0;
        std::size_t contentSize = 0;
    };

    static Source SourceOf(std::string path, std::string name, float scale, std::uint8_t kind,
                           std::span<const std::uint8_t> bytes);

    // The target made from the same source and still in use; null when there is none.
    std::shared_ptr<const ImageTarget> Find(const Source& source);
    // Offers `target` to later controllers with the same source; a source at the same path with other
    // bytes or settings replaces the entry (its own users keep theirs).
    void Keep(const Source& source, const std::shared_ptr<const ImageTarget>& target);

    // Paths with an entry, used or not (for tests).
    std::size_t EntryCount() const { return m_entries.size(); }

  private:
    struct Entry {
        Source source;
        std::weak_ptr<const ImageTarget> target;
    };

    void DropUnused();

    std::unordered_map<std::string, Entry> m_entries;
    std::size_t m_keptSinceSweep = 0;
};

}  // namespace sheetlens
