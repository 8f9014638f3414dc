/*
 * Looks up an engine target by file path and hands it out again when the whole source, including a
 * hash and the length of the file's bytes, is equal. SourceOf builds that source, Find asks with
 * it, and Keep records a target under it after a miss. A dead entry leaves the map when Find meets
 * it, at the latest in the sweep that each 64th Keep starts.
 */
#include "tracking/shared_image_targets.h"

#include <utility>

#include "platform/text.h"

namespace sheetlens {

namespace {

bool SameSource(const SharedImageTargets::Source& a, const SharedImageTargets::Source& b) {
    return a.path == b.path && a.name == b.name && a.scale == b.scale && a.kind == b.kind &&
           a.contentHash == b.contentHash && a.contentSize == b.contentSize;
}

}  // namespace

SharedImageTargets::Source SharedImageTargets::SourceOf(std::string path, std::string name, float scale,
                                                        std::uint8_t kind,
                                                        std::span<const std::uint8_t> bytes) {
    return Source{std::move(path), std::move(name), scale, kind, Fnv1a(bytes), bytes.size()};
}

std::shared_ptr<const ImageTarget> SharedImageTargets::Find(const Source& source) {
    auto found = m_entries.find(source.path);
    if (found == m_entries.end() || !SameSource(found->second.source, source)) {
        return nullptr;
    }
    // Taking a share before the test means that the target cannot expire between the check and the
    // return.
    std::shared_ptr<const ImageTarget> target = found->second.target.lock();
    if (!target) {
        m_entries.erase(found);
    }
    return target;
}

void SharedImageTargets::Keep(const Source& source, const std::shared_ptr<const ImageTarget>& target) {
    m_entries.insert_or_assign(source.path, Entry{source, target});
    // Entries of pictures nobody uses any more are swept now and then, so the map stays as small as
    // the set of pictures in use.
    if (++m_keptSinceSweep >= 64) {
        DropUnused();
        m_keptSinceSweep = 0;
    }
}

void SharedImageTargets::DropUnused() {
    std::erase_if(m_entries, [](const auto& entry) { return entry.second.target.expired(); });
}

}  // namespace sheetlens
