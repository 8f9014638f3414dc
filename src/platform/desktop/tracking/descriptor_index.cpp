/*
 * Finds the nearest indexed target descriptor for each frame descriptor by hashing sampled bits.
 * The constructor draws the bit positions of each table; Add, Remove and Match all go through Key,
 * so those positions must stay fixed while entries exist. Add files each row in one bucket per
 * table and records raw pointers into the model, which the slot keeps alive. Match scans the
 * query's bucket in each table, carrying one best and one runner-up across the tables, then
 * applies the distance and ratio tests.
 */
#include "platform/desktop/tracking/descriptor_index.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>
#include <numeric>
#include <random>

namespace sheetlens {
namespace {

// 256 bits are 32 bytes a row; the row stride in ScanBucket and the four 64-bit words in Hamming
// depend on this size.
constexpr int kDescriptorBits = 256;
// Keypoints of one target closer than this (working pixels) are one corner seen on two levels.
constexpr float kSamePointDistance = 10.0F;
// With 14 key bits and 500,000 descriptors the average bucket holds 30, so buckets above 360
// entries are skipped. At an average of 4 or less the floor of 48 decides.
constexpr std::size_t kMinCrowdedBucket = 48;
constexpr std::size_t kCrowdedFactor = 12;

// The byte order of the result does not matter, as prefixes are only XORed and their bits counted.
// The copy avoids an unaligned read.
std::uint64_t Prefix(const std::uint8_t* descriptor) {
    std::uint64_t prefix = 0;
    std::memcpy(&prefix, descriptor, sizeof prefix);
    return prefix;
}

inline int Hamming(const std::uint8_t* a, const std::uint8_t* b) {
    std::uint64_t wordsA[4];
    std::uint64_t wordsB[4];
    std::memcpy(wordsA, a, sizeof wordsA);
    std::memcpy(wordsB, b, sizeof wordsB);
    return std::popcount(wordsA[0] ^ wordsB[0]) + std::popcount(wordsA[1] ^ wordsB[1]) +
           std::popcount(wordsA[2] ^ wordsB[2]) + std::popcount(wordsA[3] ^ wordsB[3]);
}

// INT_MAX in nextDistance means no rival point was seen, and slot UINT32_MAX in best means nothing
// was found yet.
struct Nearest {
    int bestDistance = INT_MAX;
    int nextDistance = INT_MAX;
    IndexEntry best{UINT32_MAX, 0, 0};
};

// Points of different targets are never the same. Squared lengths are compared: an offset of (6,
// 7) gives 85, below 100, and counts as the same point, while (6, 8) gives 100 and does not.
bool SamePoint(const IndexSlotView* views, const IndexEntry& a, const IndexEntry& b) {
    if (a.slot != b.slot) {
        return false;
    }
    cv::Point2f delta = views[a.slot].keypoints[a.row].pt - views[b.slot].keypoints[b.row].pt;
    return delta.dot(delta) < kSamePointDistance * kSamePointDistance;
}

// The hot loop of every lookup. Cloned for CPUs with a popcount instruction, which is several times
// faster than the portable fallback; the loader picks the clone when the program starts.
__attribute__((target_clones("popcnt", "default"))) void ScanBucket(
    const IndexEntry* begin, const IndexEntry* end, const std::uint8_t* query, int prefixLimit,
    const IndexSlotView* views, Nearest& nearest) {
    std::uint64_t queryPrefix = Prefix(query);
    for (const IndexEntry* entry = begin; entry != end; ++entry) {
        // The same entry comes up again in other tables.
        if (std::popcount(entry->prefix ^ queryPrefix) > prefixLimit ||
            (entry->slot == nearest.best.slot && entry->row == nearest.best.row)) {
            continue;
        }
        int distance =
            Hamming(query, views[entry->slot].descriptors + static_cast<std::size_t>(entry->row) * 32);
        // The old best becomes the runner-up only when it is another point. With best 30 and next
        // 50, a new distance of 20 gives 20 and 30, or 20 and 50 when it is the same point as the
        // old best.
        if (distance < nearest.bestDistance) {
            if (nearest.best.slot != UINT32_MAX && !SamePoint(views, nearest.best, *entry)) {
                nearest.nextDistance = nearest.bestDistance;
            }
            nearest.bestDistance = distance;
            nearest.best = *entry;
        } else if (distance < nearest.nextDistance && !SamePoint(views, nearest.best, *entry)) {
            nearest.nextDistance = distance;
        }
    }
}

}  // namespace

DescriptorIndex::DescriptorIndex(int tables, int keyBits, std::uint64_t seed)
    : m_tables(std::clamp(tables, 1, 32)), m_keyBits(std::clamp(keyBits, 4, 20)) {
    std::mt19937_64 random(seed);
    std::vector<std::uint16_t> all(kDescriptorBits);
    std::iota(all.begin(), all.end(), std::uint16_t{0});
    for (int table = 0; table < m_tables; ++table) {
        // Distinct bits within a table; tables draw independently.
        for (int j = 0; j < m_keyBits; ++j) {
            // One step of a partial Fisher-Yates shuffle: position j swaps with itself or a later
            // one, so a table cannot draw a bit twice. The array stays a permutation, so the next
            // table can go on from it without a reset.
            std::uniform_int_distribution<int> pick(j, kDescriptorBits - 1);
            std::swap(all[static_cast<std::size_t>(j)], all[static_cast<std::size_t>(pick(random))]);
            m_bits.push_back(all[static_cast<std::size_t>(j)]);
        }
    }
    // The defaults of 8 tables and 14 key bits make 131,072 buckets.
    m_buckets.resize(static_cast<std::size_t>(m_tables) << m_keyBits);
}

std::uint32_t DescriptorIndex::Key(int table, const std::uint8_t* descriptor) const {
    const std::uint16_t* bits = m_bits.data() + static_cast<std::size_t>(table) * m_keyBits;
    std::uint32_t key = 0;
    for (int j = 0; j < m_keyBits; ++j) {
        // Bit 77, for example, is bit 5 of byte 9. The sampled bit lands at position j, so the key
        // stays below 2^m_keyBits and can be ORed with the shifted table number.
        std::uint16_t bit = bits[j];
        key |= static_cast<std::uint32_t>((descriptor[bit >> 3] >> (bit & 7)) & 1) << j;
    }
    return key;
}

void DescriptorIndex::Add(int target, std::shared_ptr<const OpenCvTargetModel> model) {
    // Removal comes before the checks, so a model refused below still leaves the key unindexed.
    Remove(target);
    // Lookups address rows by offset from the first one.
    if (!model || model->Features().descriptors.empty() || !model->Features().descriptors.isContinuous() ||
        model->Features().descriptors.cols != kDescriptorBits / 8 ||
        model->Features().descriptors.type() != CV_8UC1) {
        return;
    }
    std::uint32_t slot = 0;
    // A freed slot can be reused because Remove has already erased its entries from the buckets.
    if (!m_freeSlots.empty()) {
        slot = m_freeSlots.back();
        m_freeSlots.pop_back();
    } else {
        slot = static_cast<std::uint32_t>(m_slots.size());
        m_slots.emplace_back();
    }
    const cv::Mat& descriptors = model->Features().descriptors;
    for (int row = 0; row < descriptors.rows; ++row) {
        for (int table = 0; table < m_tables; ++table) {
            std::size_t bucket =
                (static_cast<std::size_t>(table) << m_keyBits) | Key(table, descriptors.ptr(row));
            m_buckets[bucket].push_back(
                {slot, static_cast<std::uint32_t>(row), Prefix(descriptors.ptr(row))});
        }
    }
    m_descriptors += static_cast<std::size_t>(descriptors.rows);
    m_views.resize(m_slots.size());
    // The view is read through the model before the next line moves that pointer away. The
    // addresses stay valid, since moving a shared_ptr leaves the model where it is.
    m_views[slot] = {descriptors.ptr(0), model->Features().keypoints.data()};
    m_slots[slot] = {target, std::move(model)};
    m_targets.emplace_back(target, slot);
}

void DescriptorIndex::Remove(int target) {
    auto found = std::find_if(m_targets.begin(), m_targets.end(),
                              [target](const auto& entry) { return entry.first == target; });
    if (found == m_targets.end()) {
        return;
    }
    std::uint32_t slot = found->second;
    m_targets.erase(found);
    // The keys are computed again from the stored descriptors to find the buckets to clean. The
    // slot therefore has to keep its model until the row count has been subtracted, as clearing it
    // may free this matrix.
    const cv::Mat& descriptors = m_slots[slot].model->Features().descriptors;
    for (int row = 0; row < descriptors.rows; ++row) {
        for (int table = 0; table < m_tables; ++table) {
            std::size_t bucket =
                (static_cast<std::size_t>(table) << m_keyBits) | Key(table, descriptors.ptr(row));
            std::erase_if(m_buckets[bucket], [slot](const IndexEntry& entry) { return entry.slot == slot; });
        }
    }
    m_descriptors -= static_cast<std::size_t>(descriptors.rows);
    m_slots[slot] = {};
    m_views[slot] = {};
    m_freeSlots.push_back(slot);
}

std::vector<DescriptorMatch> DescriptorIndex::Match(const cv::Mat& descriptors, int maxDistance,
                                                    float ratio) const {
    std::vector<DescriptorMatch> matches;
    if (descriptors.empty() || descriptors.cols != kDescriptorBits / 8 || descriptors.type() != CV_8UC1) {
        return matches;
    }
    // A descriptor within maxDistance of the query differs in about a quarter as many of the first 64
    // bits; the slack keeps nearly all of them.
    int prefixLimit = maxDistance / 4 + 2;
    // Buckets far fuller than the average hold the commonest patterns (flat areas, plain edges), which
    // say little about which target is in view and would cost most of the lookup: skipped.
    std::size_t crowded =
        std::max<std::size_t>(kMinCrowdedBucket, kCrowdedFactor * (m_descriptors >> m_keyBits));
    // Each row yields at most one match, in row order. For a maxDistance of 64 the prefix limit is
    // 18 differing bits.
    for (int query = 0; query < descriptors.rows; ++query) {
        const std::uint8_t* descriptor = descriptors.ptr(query);
        Nearest nearest;
        for (int table = 0; table < m_tables; ++table) {
            const std::vector<IndexEntry>& bucket =
                m_buckets[(static_cast<std::size_t>(table) << m_keyBits) | Key(table, descriptor)];
            if (bucket.size() > crowded) {
                continue;
            }
            ScanBucket(bucket.data(), bucket.data() + bucket.size(), descriptor, prefixLimit, m_views.data(),
                       nearest);
        }
        // With ratio 0.8 and a rival at 50, a best distance of 39 passes and 41 does not. Without
        // a rival the distance alone decides.
        if (nearest.bestDistance > maxDistance ||
            (nearest.nextDistance != INT_MAX &&
             static_cast<float>(nearest.bestDistance) >= ratio * static_cast<float>(nearest.nextDistance))) {
            continue;
        }
        matches.push_back({query, m_slots[nearest.best.slot].target, static_cast<int>(nearest.best.row),
                           nearest.bestDistance});
    }
    return matches;
}

}  // namespace sheetlens
