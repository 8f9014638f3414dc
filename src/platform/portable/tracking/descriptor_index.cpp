#include "platform/portable/tracking/descriptor_index.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#include <numeric>
#include <random>

namespace sheetlens {
namespace {

constexpr int kDescriptorBits = 256;
constexpr int kMaxTables = 32;
constexpr int kRowBits = 12;
constexpr std::uint32_t kRowMask = (1U << kRowBits) - 1;
// Keypoints of one target closer than this (working pixels) are one corner seen on two levels.
constexpr float kSamePointDistance = 10.0F;
constexpr std::size_t kMinCrowdedBucket = 48;
// A query lands in fuller buckets than the average (about 2.5 times it with 1,000 targets loaded); those
// past this many times the average cost most of a lookup and say least.
constexpr std::size_t kCrowdedFactor = 6;
// Targets a frame descriptor can vote for: a corner of one marker may look like corners of a few
// others, and each of them keeps its own vote.
constexpr std::size_t kTargetsPerQuery = 4;
// Buckets swept per removal: a full pass over the buckets every four thousand or so removals (a removed
// target's entries cost a lookup little until then, and unloading everything empties the index at once).
constexpr std::size_t kSweepShare = 4096;

std::uint32_t Prefix(const std::uint8_t* descriptor) {
    std::uint32_t prefix = 0;
    std::memcpy(&prefix, descriptor, sizeof prefix);
    return prefix;
}

std::uint32_t SlotOf(std::uint32_t reference) {
    return reference >> kRowBits;
}

std::uint32_t RowOf(std::uint32_t reference) {
    return reference & kRowMask;
}

inline int Hamming(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint64_t wordsA[4];
    std::uint64_t wordsB[4];
    std::memcpy(wordsA, a, sizeof wordsA);
    std::memcpy(wordsB, b, sizeof wordsB);
    return std::popcount(wordsA[0] ^ wordsB[0]) + std::popcount(wordsA[1] ^ wordsB[1]) +
           std::popcount(wordsA[2] ^ wordsB[2]) + std::popcount(wordsA[3] ^ wordsB[3]);
}

// The nearest and next-nearest point of one target.
struct Nearest {
    std::uint32_t slot = UINT32_MAX;
    std::uint32_t bestRow = 0;
    int bestDistance = INT_MAX;
    int nextDistance = INT_MAX;
};

struct NearestTargets {
    std::array<Nearest, kTargetsPerQuery> targets;
    std::size_t count = 0;
};

bool SamePoint(const IndexSlotView& view, std::uint32_t a, std::uint32_t b) {
    cv::Point2f delta = view.keypoints[a].pt - view.keypoints[b].pt;
    return delta.dot(delta) < kSamePointDistance * kSamePointDistance;
}

void Offer(NearestTargets& nearest, const IndexSlotView* views, std::uint32_t slot, std::uint32_t row,
           int distance) {
    Nearest* own = nullptr;
    for (std::size_t i = 0; i < nearest.count; ++i) {
        if (nearest.targets[i].slot == slot) {
            own = &nearest.targets[i];
            break;
        }
    }
    if (own == nullptr) {
        if (nearest.count < kTargetsPerQuery) {
            own = &nearest.targets[nearest.count++];
        } else {
            // Displace the target whose nearest point is farthest, when this one is nearer.
            own = &*std::max_element(
                nearest.targets.begin(), nearest.targets.end(),
                [](const Nearest& a, const Nearest& b) { return a.bestDistance < b.bestDistance; });
            if (distance >= own->bestDistance) {
                return;
            }
        }
        *own = Nearest{slot, row, distance, INT_MAX};
        return;
    }
    // The same entry comes up again in other tables.
    if (own->bestRow == row) {
        return;
    }
    if (distance < own->bestDistance) {
        if (!SamePoint(views[slot], own->bestRow, row)) {
            own->nextDistance = own->bestDistance;
        }
        own->bestDistance = distance;
        own->bestRow = row;
    } else if (distance < own->nextDistance && !SamePoint(views[slot], own->bestRow, row)) {
        own->nextDistance = distance;
    }
}

// An entry whose prefix passed, its descriptor asked for ahead of its distance.
struct Passed {
    const std::uint8_t* descriptor;
    std::uint32_t slot;
    std::uint32_t row;
};

// The hot loop of every lookup, in two passes: the prefixes of a bucket first, asking for the
// descriptors of those that pass, then their distances. Nearly every passing descriptor is a cache miss
// of its own; asked for together they arrive together instead of one after another. Cloned for CPUs
// with a popcount instruction, which is several times faster than the portable fallback; the loader
// picks the clone when the program starts. WebAssembly has the one popcount instruction and no clones.
#if defined(__x86_64__) || defined(__i386__)
#define SHEETLENS_POPCOUNT_CLONES __attribute__((target_clones("popcnt", "default")))
#else
#define SHEETLENS_POPCOUNT_CLONES
#endif
SHEETLENS_POPCOUNT_CLONES void GatherBucket(const IndexEntry* begin, const IndexEntry* end,
                                            std::uint32_t queryPrefix, int prefixLimit,
                                            const IndexSlotView* views, std::vector<Passed>& passed) {
    for (const IndexEntry* entry = begin; entry != end; ++entry) {
        if (std::popcount(entry->prefix ^ queryPrefix) > prefixLimit) {
            continue;
        }
        std::uint32_t slot = SlotOf(entry->reference);
        const std::uint8_t* descriptors = views[slot].descriptors;
        // A removed target not swept out yet.
        if (descriptors == nullptr) {
            continue;
        }
        std::uint32_t row = RowOf(entry->reference);
        const std::uint8_t* descriptor = descriptors + static_cast<std::size_t>(row) * 32;
        __builtin_prefetch(descriptor);
        passed.push_back({descriptor, slot, row});
    }
}

SHEETLENS_POPCOUNT_CLONES void OfferPassed(const std::vector<Passed>& passed, const std::uint8_t* query,
                                           const IndexSlotView* views, NearestTargets& nearest) {
    for (const Passed& entry : passed) {
        Offer(nearest, views, entry.slot, entry.row, Hamming(query, entry.descriptor));
    }
}

}  // namespace

DescriptorIndex::DescriptorIndex(int tables, int keyBits, std::uint64_t seed)
    : m_tables(std::clamp(tables, 1, kMaxTables)), m_keyBits(std::clamp(keyBits, 4, 20)) {
    std::mt19937_64 random(seed);
    std::vector<std::uint16_t> all(kDescriptorBits);
    std::iota(all.begin(), all.end(), std::uint16_t{0});
    for (int table = 0; table < m_tables; ++table) {
        // Distinct bits within a table; tables draw independently.
        for (int j = 0; j < m_keyBits; ++j) {
            std::uniform_int_distribution<int> pick(j, kDescriptorBits - 1);
            std::swap(all[static_cast<std::size_t>(j)], all[static_cast<std::size_t>(pick(random))]);
            m_bits.push_back(all[static_cast<std::size_t>(j)]);
        }
    }
    m_buckets.resize(static_cast<std::size_t>(m_tables) << m_keyBits);
}

std::uint32_t DescriptorIndex::Key(int table, const std::uint8_t* descriptor) const {
    const std::uint16_t* bits = m_bits.data() + static_cast<std::size_t>(table) * m_keyBits;
    std::uint32_t key = 0;
    for (int j = 0; j < m_keyBits; ++j) {
        std::uint16_t bit = bits[j];
        key |= static_cast<std::uint32_t>((descriptor[bit >> 3] >> (bit & 7)) & 1) << j;
    }
    return key;
}

void DescriptorIndex::Add(int target, std::shared_ptr<const OpenCvTargetModel> model) {
    Remove(target);
    // Lookups address rows by offset from the first one.
    if (!model || model->Features().descriptors.empty() || !model->Features().descriptors.isContinuous() ||
        model->Features().descriptors.cols != kDescriptorBits / 8 ||
        model->Features().descriptors.type() != CV_8UC1) {
        return;
    }
    if (!m_removedSlots.empty()) {
        Sweep(std::max<std::size_t>(1, m_buckets.size() / kSweepShare));
    }
    // Removed slots become free once the sweep has been over every bucket since their removal.
    while (!m_removedSlots.empty() && m_slots[m_removedSlots.front()].removedInCycle + 2 <= m_sweepCycle) {
        m_freeSlots.push_back(m_removedSlots.front());
        m_removedSlots.pop_front();
    }
    std::uint32_t slot = 0;
    if (!m_freeSlots.empty()) {
        slot = m_freeSlots.back();
        m_freeSlots.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(m_slots.size());
        m_slots.emplace_back();
    }
    const cv::Mat& descriptors = model->Features().descriptors;
    int rows = std::min(descriptors.rows, kMaxRows);
    for (int row = 0; row < rows; ++row) {
        auto reference = (slot << kRowBits) | static_cast<std::uint32_t>(row);
        for (int table = 0; table < m_tables; ++table) {
            std::size_t bucket =
                (static_cast<std::size_t>(table) << m_keyBits) | Key(table, descriptors.ptr(row));
            m_buckets[bucket].push_back({reference, Prefix(descriptors.ptr(row))});
        }
    }
    m_descriptors += static_cast<std::size_t>(rows);
    m_views.resize(m_slots.size());
    m_views[slot] = {descriptors.ptr(0), model->Features().keypoints.data()};
    m_slots[slot] = {target, std::move(model), 0};
    m_targets[target] = slot;
}

void DescriptorIndex::Remove(int target) {
    auto found = m_targets.find(target);
    if (found == m_targets.end()) {
        return;
    }
    std::uint32_t slot = found->second;
    m_targets.erase(found);
    m_descriptors -=
        static_cast<std::size_t>(std::min(m_slots[slot].model->Features().descriptors.rows, kMaxRows));
    m_slots[slot] = {-1, nullptr, m_sweepCycle};
    m_views[slot] = {};
    if (m_targets.empty()) {
        // Nothing left to keep: every bucket is emptied at once (their memory stays for the next ones).
        for (std::vector<IndexEntry>& bucket : m_buckets) {
            bucket.clear();
        }
        m_removedSlots.clear();
        m_freeSlots.clear();
        m_slots.clear();
        m_views.clear();
        m_descriptors = 0;
        return;
    }
    m_removedSlots.push_back(slot);
    Sweep(std::max<std::size_t>(1, m_buckets.size() / kSweepShare));
}

void DescriptorIndex::Sweep(std::size_t buckets) {
    for (std::size_t i = 0; i < buckets; ++i) {
        std::erase_if(m_buckets[m_sweepCursor], [this](const IndexEntry& entry) {
            return m_views[SlotOf(entry.reference)].descriptors == nullptr;
        });
        if (++m_sweepCursor == m_buckets.size()) {
            m_sweepCursor = 0;
            ++m_sweepCycle;
        }
    }
}

std::shared_ptr<const OpenCvTargetModel> DescriptorIndex::Model(int target) const {
    auto found = m_targets.find(target);
    return found == m_targets.end() ? nullptr : m_slots[found->second].model;
}

std::vector<DescriptorMatch> DescriptorIndex::Match(const cv::Mat& descriptors, int maxDistance,
                                                    float ratio) const {
    std::vector<DescriptorMatch> matches;
    if (descriptors.empty() || descriptors.cols != kDescriptorBits / 8 || descriptors.type() != CV_8UC1 ||
        m_targets.empty()) {
        return matches;
    }
    // A descriptor within maxDistance of the query differs in about an eighth as many of the first 32
    // bits; the slack keeps nearly all of them.
    int prefixLimit = maxDistance / 8 + 3;
    // Buckets far fuller than the average hold the commonest patterns (flat areas, plain edges), which
    // say little about which target is in view and would cost most of the lookup: skipped.
    std::size_t crowded =
        std::max<std::size_t>(kMinCrowdedBucket, kCrowdedFactor * (m_descriptors >> m_keyBits));
    std::vector<Passed> passed;
    for (int query = 0; query < descriptors.rows; ++query) {
        const std::uint8_t* descriptor = descriptors.ptr(query);
        NearestTargets nearest;
        passed.clear();
        // The buckets too are misses of their own: all of the query's asked for before the first is read.
        std::array<const std::vector<IndexEntry>*, kMaxTables> buckets{};
        for (int table = 0; table < m_tables; ++table) {
            buckets[static_cast<std::size_t>(table)] =
                &m_buckets[(static_cast<std::size_t>(table) << m_keyBits) | Key(table, descriptor)];
            __builtin_prefetch(buckets[static_cast<std::size_t>(table)]);
        }
        for (int table = 0; table < m_tables; ++table) {
            __builtin_prefetch(buckets[static_cast<std::size_t>(table)]->data());
        }
        for (int table = 0; table < m_tables; ++table) {
            const std::vector<IndexEntry>& bucket = *buckets[static_cast<std::size_t>(table)];
            if (bucket.size() > crowded) {
                continue;
            }
            GatherBucket(bucket.data(), bucket.data() + bucket.size(), Prefix(descriptor), prefixLimit,
                         m_views.data(), passed);
        }
        OfferPassed(passed, descriptor, m_views.data(), nearest);
        for (std::size_t i = 0; i < nearest.count; ++i) {
            const Nearest& own = nearest.targets[i];
            if (own.bestDistance > maxDistance ||
                (own.nextDistance != INT_MAX &&
                 static_cast<float>(own.bestDistance) >= ratio * static_cast<float>(own.nextDistance))) {
                continue;
            }
            matches.push_back(
                {query, m_slots[own.slot].target, static_cast<int>(own.bestRow), own.bestDistance});
        }
    }
    return matches;
}

}  // namespace sheetlens
