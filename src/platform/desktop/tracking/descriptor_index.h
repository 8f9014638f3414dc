#pragma once

// One index over the ORB descriptors of every loaded target, so that recognising a frame costs about
// the same with 10 or 1,000 targets loaded: locality-sensitive hashing on bit samples of the 256-bit
// descriptors (several tables, each keyed by its own random bits), looked up for each frame descriptor.
// Targets come and go one at a time without rebuilding the rest.

#include <cstdint>
#include <memory>
#include <vector>

#include <opencv2/core.hpp>

#include "platform/desktop/tracking/target_features.h"

namespace sheetlens {

struct DescriptorMatch {
    // Row of the frame's descriptor.
    int query = 0;
    // The key the target was added under, and the row of its descriptor.
    int target = 0;
    int keypoint = 0;
    int distance = 0;
};

// An indexed descriptor. Its first 64 bits ride along, so that most entries of a bucket are ruled out
// without touching the descriptor itself (a cache miss each: the descriptors of 1,000 targets are 16 MB).
struct IndexEntry {
    std::uint32_t slot;
    std::uint32_t row;
    std::uint64_t prefix;
};

// Where an indexed target's descriptors and keypoints are, by slot.
struct IndexSlotView {
    const std::uint8_t* descriptors = nullptr;
    const cv::KeyPoint* keypoints = nullptr;
};

class DescriptorIndex {
  public:
    // `seed` picks the bits of each table; the same seed gives the same index.
    explicit DescriptorIndex(int tables = 8, int keyBits = 14, std::uint64_t seed = 0x5EE7'1E45ULL);

    // Keeps the model alive while it is indexed. A key that is indexed already is replaced.
    void Add(int target, std::shared_ptr<const OpenCvTargetModel> model);
    void Remove(int target);
    std::size_t Size() const { return m_targets.size(); }

    // For each frame descriptor its nearest indexed descriptor, kept when it is within `maxDistance` bits
    // and clearly nearer than the next one of another point (distance < ratio * next), since a corner
    // found on two pyramid levels of one target is no rival to itself. Buckets far fuller than average
    // are passed over, so a few very common patterns cannot make a lookup slow.
    std::vector<DescriptorMatch> Match(const cv::Mat& descriptors, int maxDistance, float ratio) const;

  private:
    struct Slot {
        int target = -1;
        std::shared_ptr<const OpenCvTargetModel> model;
    };

    std::uint32_t Key(int table, const std::uint8_t* descriptor) const;

    int m_tables;
    int m_keyBits;
    // m_bits[table * m_keyBits + j]: the descriptor bit that makes bit j of the table's key.
    std::vector<std::uint16_t> m_bits;
    // m_buckets[table << m_keyBits | key]
    std::vector<std::vector<IndexEntry>> m_buckets;
    std::vector<Slot> m_slots;
    std::vector<IndexSlotView> m_views;
    // Descriptors indexed, in each table.
    std::size_t m_descriptors = 0;
    std::vector<std::uint32_t> m_freeSlots;
    // target key -> slot, for the targets indexed now
    std::vector<std::pair<int, std::uint32_t>> m_targets;
};

}  // namespace sheetlens
