#pragma once

// One index over the ORB descriptors of every loaded target, so that recognising a frame costs about
// the same with 10 or 1,000 targets loaded: locality-sensitive hashing on bit samples of the 256-bit
// descriptors (several tables, each keyed by its own random bits), looked up for each frame descriptor.
// Targets come and go one at a time without rebuilding the rest, each in constant time: a removed
// target's entries are skipped at once and swept out of the buckets a few at a time later.
//
// Not thread-safe: Match may run on several threads at once, but never alongside Add or Remove.

#include <cstdint>
#include <deque>
#include <memory>
#include <unordered_map>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/portable/tracking/target_features.h"

namespace sheetlens {

struct DescriptorMatch {
    // Row of the frame's descriptor.
    int query = 0;
    // The key the target was added under, and the row of its descriptor.
    int target = 0;
    int keypoint = 0;
    int distance = 0;
};

// An indexed descriptor: its slot and row packed, and its first 32 bits, so that most entries of a
// bucket are ruled out without touching the descriptor itself (a cache miss each: the descriptors of
// 1,000 targets are tens of MB).
struct IndexEntry {
    std::uint32_t reference;
    std::uint32_t prefix;
};

// Where an indexed target's descriptors and keypoints are, by slot; null descriptors for a removed one.
struct IndexSlotView {
    const std::uint8_t* descriptors = nullptr;
    const cv::KeyPoint* keypoints = nullptr;
};

class DescriptorIndex {
  public:
    // Rows of one target beyond this are not indexed.
    static constexpr int kMaxRows = 1 << 12;

    // `seed` picks the bits of each table; the same seed gives the same index.
    explicit DescriptorIndex(int tables = 8, int keyBits = 15, std::uint64_t seed = 0x5EE7'1E45ULL);

    // Keeps the model alive while it is indexed. A key that is indexed already is replaced.
    void Add(int target, std::shared_ptr<const OpenCvTargetModel> model);
    // Constant time, whatever the number of targets.
    void Remove(int target);
    std::size_t Size() const { return m_targets.size(); }
    // The indexed target's model; null when the key is not indexed.
    std::shared_ptr<const OpenCvTargetModel> Model(int target) const;
    // Bytes held for the entries of one descriptor, for memory estimates.
    std::size_t BytesPerDescriptor() const { return static_cast<std::size_t>(m_tables) * sizeof(IndexEntry); }

    // For each frame descriptor, its nearest indexed descriptor in each of the few targets nearest to
    // it, kept when it is within `maxDistance` bits and clearly nearer than the next one of another
    // point of the same target (distance < ratio * next). The test is within a target, so that a
    // target's votes do not depend on which other targets are loaded; a corner found on two pyramid
    // levels of one target is no rival to itself. Buckets far fuller than average are passed over, so
    // a few very common patterns cannot make a lookup slow.
    std::vector<DescriptorMatch> Match(const cv::Mat& descriptors, int maxDistance, float ratio) const;

  private:
    struct Slot {
        int target = -1;
        std::shared_ptr<const OpenCvTargetModel> model;
        // Sweep cycle in which the target was removed; the slot is reused once two more have begun.
        std::uint64_t removedInCycle = 0;
    };

    std::uint32_t Key(int table, const std::uint8_t* descriptor) const;
    // Drops removed targets' entries from the next `buckets` buckets.
    void Sweep(std::size_t buckets);

    int m_tables;
    int m_keyBits;
    // m_bits[table * m_keyBits + j]: the descriptor bit that makes bit j of the table's key.
    std::vector<std::uint16_t> m_bits;
    // m_buckets[table << m_keyBits | key]
    std::vector<std::vector<IndexEntry>> m_buckets;
    std::vector<Slot> m_slots;
    std::vector<IndexSlotView> m_views;
    // Descriptors indexed, in each table (removed targets' entries not counted).
    std::size_t m_descriptors = 0;
    // Removed slots, oldest first, waiting until the sweep has passed over every bucket.
    std::deque<std::uint32_t> m_removedSlots;
    std::vector<std::uint32_t> m_freeSlots;
    std::size_t m_sweepCursor = 0;
    std::uint64_t m_sweepCycle = 0;
    // target key -> slot, for the targets indexed now
    std::unordered_map<int, std::uint32_t> m_targets;
};

}  // namespace sheetlens
