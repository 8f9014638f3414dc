/*
 * Builds, saves and loads what the tracker needs to find a flat picture in a camera frame.
 * Building shrinks the gray picture to working size, detects ORB keypoints on it, appends those of
 * simulated tilted, distant and close views, then derives the pyramid levels with their corners.
 * Encoding writes the picture, keypoints and descriptors but not the levels; decoding checks the
 * bytes in file order and derives the levels again through the same function. Keypoints and
 * descriptors are parallel: row i describes keypoint i, so a step that adds or drops one must do
 * the same to the other.
 */
#include "platform/portable/tracking/target_features.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>

#include <fmt/format.h>
#include <opencv2/imgproc.hpp>

#include "platform/text.h"

namespace sheetlens {
namespace {

constexpr std::uint32_t kVersion = 1;
constexpr char kMagic[4] = {'S', 'L', 'T', 'D'};
constexpr int kDescriptorBytes = 32;
constexpr int kTargetKeypoints = 400;
// Applied when decoding. A build asks ORB for 400 + 480 + 150 = 1030 keypoints, so this leaves
// ample room while keeping the byte count computed from a file's keypoint count small.
constexpr std::uint32_t kMaxKeypoints = 20000;
constexpr std::uint32_t kMaxTextBytes = 1 << 20;
constexpr std::uint32_t kMaxSourceSide = 1 << 15;
// Levels stop before a picture gets too small to hold a tracking window.
constexpr int kMinLevelSide = 64;
constexpr int kCornersPerLevel = 240;
// Corners this close to a level's border cannot be followed with a full window.
constexpr int kCornerBorder = 8;

// Views of the picture simulated at build time, each with keypoints of its own mapped back onto the
// picture: tilts of 60 degrees (the picture squashed to half along a direction, as a plane turned away
// from the camera looks) in four directions, smaller copies for markers far away (each with few ORB
// levels, so that its features stay at its own size) and a close-up from the source's finer detail.
// ORB's own pyramid and orientation cover the rest of scale and roll.
struct SimulatedView {
    // Divides the scale along the rotated x axis only: 2 halves it, as cos 60 degrees = 1/2 does
    // to a plane turned away.
    double tilt;
    double directionDegrees;
    double scale;
    int features;
    int levels;
};
constexpr SimulatedView kSimulatedViews[] = {
    {2.0, 0.0, 1.0, 80, 8}, {2.0, 45.0, 1.0, 80, 8}, {2.0, 90.0, 1.0, 80, 8}, {2.0, 135.0, 1.0, 80, 8},
    {1.0, 0.0, 0.4, 60, 3}, {1.0, 0.0, 0.25, 50, 2}, {1.0, 0.0, 0.15, 50, 2},
};
// The close-up: the working picture's side times this, from the source where it has the detail.
constexpr double kCloseUpScale = static_cast<double>(kNeededSourceSide) / kWorkingSide;
constexpr int kCloseUpFeatures = 150;
// Keypoints this near the border of a simulated view's picture would describe the fill around it.
constexpr int kViewBorder = 4;
// Fill around a simulated view, so that ORB (which keeps 31 pixels from an image's border) finds
// keypoints near the picture's edges too, as it does on a small marker within a frame.
constexpr int kViewPadding = 32;

// Detects keypoints on `view` of the picture and appends them, mapped back, with their descriptors.
void AddSimulatedView(const cv::Mat& picture, const SimulatedView& view, std::vector<cv::KeyPoint>& keypoints,
                      cv::Mat& descriptors) {
    // Picture -> view: rotate by the direction, squash x by the tilt, then scale; shifted into place.
    double angle = view.directionDegrees * CV_PI / 180.0;
    cv::Matx22d rotate(std::cos(angle), -std::sin(angle), std::sin(angle), std::cos(angle));
    // The tilt acts on x only. With tilt 2 and scale 1 this is (0.5, 1), and at 90 degrees the
    // rotated x axis is the picture's negative y, so the picture is then squashed vertically.
    cv::Matx22d squash(view.scale / view.tilt, 0.0, 0.0, view.scale);
    cv::Matx22d linear = squash * rotate;
    std::array<cv::Vec2d, 4> corners = {
        cv::Vec2d{0, 0}, cv::Vec2d{static_cast<double>(picture.cols), 0},
        cv::Vec2d{static_cast<double>(picture.cols), static_cast<double>(picture.rows)},
        cv::Vec2d{0, static_cast<double>(picture.rows)}};
    // Bounding box of the transformed picture. Rotation can send corners to negative coordinates
    // (at 90 degrees x runs from -rows / 2 to 0), so the minimum is needed for the shift below as
    // well as for the size.
    double minX = 1e9;
    double minY = 1e9;
    double maxX = -1e9;
    double maxY = -1e9;
    for (const cv::Vec2d& corner : corners) {
        cv::Vec2d mapped = linear * corner;
        minX = std::min(minX, mapped[0]);
        minY = std::min(minY, mapped[1]);
        maxX = std::max(maxX, mapped[0]);
        maxY = std::max(maxY, mapped[1]);
    }
    // Subtracting the minimum moves the box to the origin, and the padding then moves it inwards
    // by the same amount that the size adds on each side.
    cv::Matx23d toView(linear(0, 0), linear(0, 1), kViewPadding - minX, linear(1, 0), linear(1, 1),
                       kViewPadding - minY);
    cv::Size size(static_cast<int>(std::ceil(maxX - minX)) + 2 * kViewPadding,
                  static_cast<int>(std::ceil(maxY - minY)) + 2 * kViewPadding);
    // Views with too few pixels to describe add nothing: a 384x100 picture at scale 0.15 would be
    // only 15 pixels high. Both output lists are left as they were.
    if (std::min(maxX - minX, maxY - minY) < 24.0) {
        return;
    }
    // Blurred along the squashed direction first, as the camera's own pixels would, so that the view does
    // not alias.
    cv::Mat source = picture;
    // The blur grows with the shrink along each axis. Tilt 2 at scale 1 gives sigmaX = 0.8 *
    // sqrt(4 - 1) = 1.39 and sigmaY = 0; scale 0.25 without tilt gives 0.8 * sqrt(16 - 1) = 3.1
    // for both.
    if (view.tilt > 1.0 || view.scale < 1.0) {
        double sigmaX =
            0.8 * std::sqrt(std::max(0.0, (view.tilt * view.tilt) / (view.scale * view.scale) - 1.0));
        double sigmaY = 0.8 * std::sqrt(std::max(0.0, 1.0 / (view.scale * view.scale) - 1.0));
        cv::Mat rotated;
        // Blur in the rotated frame, where the squash is along x.
        cv::Matx23d spin(rotate(0, 0), rotate(0, 1), 0.0, rotate(1, 0), rotate(1, 1), 0.0);
        cv::Mat back;
        if (view.directionDegrees != 0.0) {
            cv::Mat blurred;
            cv::Size big(picture.cols * 2, picture.rows * 2);
            // Same rotation, but shifted so that the picture's centre lands on the centre of the
            // doubled canvas; rotating about the origin would push part of the picture to negative
            // coordinates.
            cv::Matx23d centred = spin;
            cv::Vec2d centre = rotate * cv::Vec2d(picture.cols / 2.0, picture.rows / 2.0);
            centred(0, 2) = big.width / 2.0 - centre[0];
            centred(1, 2) = big.height / 2.0 - centre[1];
            cv::warpAffine(picture, rotated, centred, big, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
            // The floor of 0.01 matters: OpenCV takes a sigmaY of zero to mean "same as sigmaX",
            // which would blur across the tilt too, and it cannot derive a kernel size from two
            // zero sigmas.
            cv::GaussianBlur(rotated, blurred, cv::Size(0, 0), std::max(0.01, sigmaX),
                             std::max(0.01, sigmaY));
            // With WARP_INVERSE_MAP the same matrix is read as the map from output to input, so
            // this undoes the rotation. The blurred result is back in picture coordinates, and
            // toView applies to it just as it does to an unrotated picture.
            cv::warpAffine(blurred, back, centred, picture.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                           cv::BORDER_REPLICATE);
        } else {
            cv::GaussianBlur(picture, back, cv::Size(0, 0), std::max(0.01, sigmaX), std::max(0.01, sigmaY));
        }
        source = back;
    }
    cv::Mat warped;
    // Filling with the picture's mean gray keeps the contrast at the picture's edge low, so fewer
    // corners arise from the fill itself.
    cv::warpAffine(source, warped, toView, size, cv::INTER_LINEAR, cv::BORDER_CONSTANT, cv::mean(picture));
    cv::Mat mask;
    // A white picture sent through the same transform marks which view pixels come from the
    // picture. Nearest-neighbour sampling keeps the mask strictly 0 or 255.
    cv::warpAffine(cv::Mat(picture.size(), CV_8UC1, cv::Scalar(255)), mask, toView, size, cv::INTER_NEAREST,
                   cv::BORDER_CONSTANT, cv::Scalar(0));
    // An empty kernel means 3x3, and each iteration takes one pixel off the border, so kViewBorder
    // iterations take off that many pixels.
    cv::erode(mask, mask, cv::Mat(), cv::Point(-1, -1), kViewBorder);

    // Apart from the feature and level counts, the settings match those used on the picture itself
    // and on the close-up, so descriptors from all of them can be compared with each other.
    cv::Ptr<cv::ORB> orb =
        cv::ORB::create(view.features, 1.2F, view.levels, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 12);
    std::vector<cv::KeyPoint> found;
    cv::Mat described;
    orb->detectAndCompute(warped, mask, found, described);
    cv::Matx23d toPicture;
    cv::invertAffineTransform(toView, toPicture);
    for (std::size_t i = 0; i < found.size(); ++i) {
        // Only the position is mapped back. Size, angle and octave stay as measured in the view,
        // so they are not in working-picture terms.
        cv::KeyPoint keypoint = found[i];
        const cv::Point2f at = keypoint.pt;
        keypoint.pt = cv::Point2f(
            static_cast<float>(toPicture(0, 0) * at.x + toPicture(0, 1) * at.y + toPicture(0, 2)),
            static_cast<float>(toPicture(1, 0) * at.x + toPicture(1, 1) * at.y + toPicture(1, 2)));
        // Rounding or the inverse map may put a point just outside. Such a point must go, because
        // DecodeTargetData refuses a whole file over one keypoint outside the picture.
        if (keypoint.pt.x < 0.0F || keypoint.pt.y < 0.0F ||
            keypoint.pt.x >= static_cast<float>(picture.cols) ||
            keypoint.pt.y >= static_cast<float>(picture.rows)) {
            continue;
        }
        keypoints.push_back(keypoint);
        // The row is picked by the index in `found`, not by the length of the output, since points
        // skipped above make the two differ.
        descriptors.push_back(described.row(static_cast<int>(i)));
    }
}

// Features of the picture seen up close, where a frame's pixel is smaller than a working-picture pixel:
// from the source picture at kCloseUpScale times the working size (upscaled when the source is smaller).
void AddCloseUpView(const cv::Mat& source, cv::Size working, std::vector<cv::KeyPoint>& keypoints,
                    cv::Mat& descriptors) {
    // The scale is 1024 / 384, about 2.67, so a 384x288 working picture gives a close-up of
    // 1024x768.
    cv::Size size(static_cast<int>(std::lround(working.width * kCloseUpScale)),
                  static_cast<int>(std::lround(working.height * kCloseUpScale)));
    cv::Mat closeUp;
    // Area averaging avoids aliasing when the source is larger than the close-up; otherwise it is
    // enlarged, or kept at its size, with linear interpolation.
    cv::resize(source, closeUp, size, 0.0, 0.0, source.cols > size.width ? cv::INTER_AREA : cv::INTER_LINEAR);
    cv::Ptr<cv::ORB> orb =
        cv::ORB::create(kCloseUpFeatures, 1.2F, 2, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 12);
    std::vector<cv::KeyPoint> found;
    cv::Mat described;
    orb->detectAndCompute(closeUp, cv::noArray(), found, described);
    for (std::size_t i = 0; i < found.size(); ++i) {
        cv::KeyPoint keypoint = found[i];
        // Pixel centres on whole numbers at both sizes.
        keypoint.pt = cv::Point2f(static_cast<float>((keypoint.pt.x + 0.5) / kCloseUpScale - 0.5),
                                  static_cast<float>((keypoint.pt.y + 0.5) / kCloseUpScale - 0.5));
        if (keypoint.pt.x < 0.0F || keypoint.pt.y < 0.0F ||
            keypoint.pt.x >= static_cast<float>(working.width) ||
            keypoint.pt.y >= static_cast<float>(working.height)) {
            continue;
        }
        keypoints.push_back(keypoint);
        descriptors.push_back(described.row(static_cast<int>(i)));
    }
}

// Reorders corners (strongest first) so that every prefix of the list covers the picture: the strongest
// of each grid cell in turn, then the second strongest of each, and so on. Trackers take a prefix.
std::vector<cv::Point2f> SpreadOut(const std::vector<cv::Point2f>& corners, cv::Size size) {
    constexpr int kCells = 6;
    std::vector<std::vector<cv::Point2f>> cells(kCells * kCells);
    for (const cv::Point2f& corner : corners) {
        // On a 384 pixel wide level, x = 200 gives 200 * 6 / 384 = 3.1, so column 3. The clamp
        // keeps the index valid should rounding reach the far edge.
        int column =
            std::clamp(static_cast<int>(corner.x * kCells / static_cast<float>(size.width)), 0, kCells - 1);
        int row =
            std::clamp(static_cast<int>(corner.y * kCells / static_cast<float>(size.height)), 0, kCells - 1);
        // Appending keeps the incoming order, so each cell stays sorted from strongest to weakest.
        cells[static_cast<std::size_t>(row * kCells + column)].push_back(corner);
    }
    std::vector<cv::Point2f> spread;
    // Ends because each corner sits in exactly one cell, so a pass adds at least one while some
    // remain. Cells holding A1 A2 A3 and B1 come out as A1 B1 A2 A3. An empty input never enters
    // the loop.
    for (std::size_t rank = 0; spread.size() < corners.size(); ++rank) {
        for (const auto& cell : cells) {
            if (rank < cell.size()) {
                spread.push_back(cell[rank]);
            }
        }
    }
    return spread;
}

// Derives the levels from features.picture alone and replaces earlier ones, so it must run after
// the picture is set. A 384x288 picture gives levels with shorter sides 288, 144 and 72; the next
// would be 36 and ends the loop. A picture whose shorter side is under 64 gets no level and is
// refused.
Status CompleteLevels(TargetFeatures& features) {
    features.levels.clear();
    cv::Mat picture = features.picture;
    for (int level = 0; level < 6 && std::min(picture.cols, picture.rows) >= kMinLevelSide; ++level) {
        TrackingLevel tracking;
        // Copying a cv::Mat shares its pixels, so level 0 uses the same memory as
        // features.picture; writing to one would change the other.
        tracking.picture = picture;
        cv::Mat mask = cv::Mat::zeros(picture.size(), CV_8UC1);
        // The loop condition guarantees sides of at least 64, so this rectangle is at least 48
        // pixels each way.
        mask(cv::Rect(kCornerBorder, kCornerBorder, picture.cols - 2 * kCornerBorder,
                      picture.rows - 2 * kCornerBorder))
            .setTo(255);
        // Spacing that lets about twice the wanted number of corners fit: 384x384 gives
        // sqrt(147456 / 480) = 17.5 pixels. On small levels the floor of 4 takes over, as for
        // 64x64, where the formula gives 2.9.
        double minDistance = std::max(4.0, std::sqrt(picture.cols * picture.rows / (2.0 * kCornersPerLevel)));
        std::vector<cv::Point2f> corners;
        // Returns corners by falling strength, the order SpreadOut relies on. A level where none
        // are found is still stored, with an empty list.
        cv::goodFeaturesToTrack(picture, corners, kCornersPerLevel, 0.005, minDistance, mask, 5);
        // 2 to the power of the level: a corner at (10, 7) on level 2 is stored as (40, 28).
        double toWorking = std::ldexp(1.0, level);
        for (const cv::Point2f& corner : SpreadOut(corners, picture.size())) {
            // cv::pyrDown puts a level's pixel x on pixel 2x of the level below.
            tracking.corners.emplace_back(static_cast<float>(corner.x * toWorking),
                                          static_cast<float>(corner.y * toWorking));
        }
        features.levels.push_back(std::move(tracking));
        cv::Mat smaller;
        cv::pyrDown(picture, smaller);
        picture = smaller;
    }
    if (features.levels.empty()) {
        return Error{"the picture is too small to track"};
    }
    return Status::Ok();
}

// ---- target data: writing ----

class Writer {
  public:
    // Numbers go out as they lie in memory, which gives the file's little-endian order on a
    // little-endian machine. Reader copies them back the same way.
    void U32(std::uint32_t value) { Raw(&value, sizeof value); }
    void I32(std::int32_t value) { Raw(&value, sizeof value); }
    void F32(float value) { Raw(&value, sizeof value); }
    // The length comes first and no terminator is written, so text may hold zero bytes.
    void Text(const std::string& text) {
        U32(static_cast<std::uint32_t>(text.size()));
        Raw(text.data(), text.size());
    }
    void Raw(const void* data, std::size_t size) {
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        m_bytes.insert(m_bytes.end(), bytes, bytes + size);
    }
    // Gives write access to the buffer, so that the encoder can fill in the size field and move
    // the result out.
    std::vector<std::uint8_t>& Bytes() { return m_bytes; }

  private:
    std::vector<std::uint8_t> m_bytes;
};

// ---- target data: reading ----

// Reads from a span and never past its end; a failed read leaves the reader failed for good.
class Reader {
  public:
    // Keeps a view, not a copy: the bytes must outlive the reader.
    explicit Reader(std::span<const std::uint8_t> bytes) : m_bytes(bytes) {}

    bool Raw(void* out, std::size_t size) {
        // Comparing with what is left, rather than adding size to the offset, cannot overflow
        // because the offset never passes the end. On failure `out` is untouched, so the number
        // readers below return zero; callers can read several fields and check Failed() once.
        if (m_failed || size > m_bytes.size() - m_offset) {
            m_failed = true;
            return false;
        }
        std::memcpy(out, m_bytes.data() + m_offset, size);
        m_offset += size;
        return true;
    }
    std::uint32_t U32() {
        std::uint32_t value = 0;
        Raw(&value, sizeof value);
        return value;
    }
    std::int32_t I32() {
        std::int32_t value = 0;
        Raw(&value, sizeof value);
        return value;
    }
    float F32() {
        float value = 0.0F;
        Raw(&value, sizeof value);
        return value;
    }
    std::string Text() {
        std::uint32_t size = U32();
        // The length is checked before the string is allocated. If reading the length itself
        // failed, size is 0 and the result is an empty string, with the failure still recorded.
        if (size > kMaxTextBytes || size > m_bytes.size() - m_offset) {
            m_failed = true;
            return {};
        }
        std::string text(reinterpret_cast<const char*>(m_bytes.data() + m_offset), size);
        m_offset += size;
        return text;
    }
    std::size_t Remaining() const { return m_bytes.size() - m_offset; }
    bool Failed() const { return m_failed; }

  private:
    std::span<const std::uint8_t> m_bytes;
    std::size_t m_offset = 0;
    bool m_failed = false;
};

bool InSide(std::uint32_t side) {
    return side >= static_cast<std::uint32_t>(kMinPictureSide) && side <= kMaxSourceSide;
}

}  // namespace

// Takes any size from kMinPictureSide up and leaves `gray` unchanged. OpenCV reports problems by
// throwing, and the try block turns those into an Error.
Result<TargetFeatures> BuildTargetFeatures(const cv::Mat& gray) {
    if (gray.empty() || gray.type() != CV_8UC1) {
        return Error{"the picture is not an 8-bit gray picture"};
    }
    if (std::min(gray.cols, gray.rows) < kMinPictureSide) {
        return Error{fmt::format("the picture {}x{} is too small to track", gray.cols, gray.rows)};
    }
    try {
        TargetFeatures features;
        features.sourceWidth = gray.cols;
        features.sourceHeight = gray.rows;
        // Never enlarges. A 1024x768 picture gives 0.375 and so 384x288; the lower bound of 1
        // below keeps a very long, thin picture from rounding to a zero side.
        double shrink = std::min(1.0, static_cast<double>(kWorkingSide) / std::max(gray.cols, gray.rows));
        if (shrink < 1.0) {
            cv::Size size(std::max(1, static_cast<int>(std::lround(gray.cols * shrink))),
                          std::max(1, static_cast<int>(std::lround(gray.rows * shrink))));
            cv::resize(gray, features.picture, size, 0.0, 0.0, cv::INTER_AREA);
        } else {
            // A plain assignment would share the caller's pixels, and later changes to them would
            // alter the stored picture.
            features.picture = gray.clone();
        }
        cv::Ptr<cv::ORB> orb =
            cv::ORB::create(kTargetKeypoints, 1.2F, 8, 31, 0, 2, cv::ORB::HARRIS_SCORE, 31, 12);
        orb->detectAndCompute(features.picture, cv::noArray(), features.keypoints, features.descriptors);
        // Plainness is judged on the picture itself: simulated views add no detail.
        std::size_t own = features.keypoints.size();
        if (static_cast<int>(own) >= kMinTargetKeypoints) {
            for (const SimulatedView& view : kSimulatedViews) {
                AddSimulatedView(features.picture, view, features.keypoints, features.descriptors);
            }
            // Gets the full-size picture, not the shrunk one, because the close-up is there to use
            // detail that shrinking removed. Only the working size is passed, for mapping
            // positions back.
            AddCloseUpView(gray, features.picture.size(), features.keypoints, features.descriptors);
        }
        if (static_cast<int>(own) < kMinTargetKeypoints) {
            return Error{fmt::format("the picture is too plain to track ({} features, {} needed)", own,
                                     kMinTargetKeypoints)};
        }
        if (Status levels = CompleteLevels(features); !levels) {
            return Error{levels.error()};
        }
        return features;
    } catch (const std::exception& failure) {
        return Error{fmt::format("cannot compute the picture's features: {}", failure.what())};
    }
}

Result<TargetFeatures> BuildTargetFeatures(const Image& rgba) {
    // The exact byte count matters because the cv::Mat below wraps the buffer with no bounds of
    // its own.
    if (rgba.format != PixelFormat::Rgba8 || rgba.width <= 0 || rgba.height <= 0 ||
        rgba.pixels.size() !=
            static_cast<std::size_t>(rgba.width) * static_cast<std::size_t>(rgba.height) * 4) {
        return Error{"the picture is not an RGBA8 picture"};
    }
    // No pixels are copied. The const_cast is needed as cv::Mat takes a mutable pointer; the
    // conversion only reads from it.
    cv::Mat view(rgba.height, rgba.width, CV_8UC4, const_cast<std::uint8_t*>(rgba.pixels.data()));
    cv::Mat gray;
    try {
        cv::cvtColor(view, gray, cv::COLOR_RGBA2GRAY);
    } catch (const std::exception& failure) {
        return Error{fmt::format("cannot read the picture: {}", failure.what())};
    }
    return BuildTargetFeatures(gray);
}

Image WorkingPictureImage(const TargetFeatures& features) {
    Image image;
    image.width = features.picture.cols;
    image.height = features.picture.rows;
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
    // Wraps the image's own buffer. As size and type already match, cvtColor writes in place
    // instead of allocating, so the pixels end up in `image`.
    cv::Mat view(image.height, image.width, CV_8UC4, image.pixels.data());
    cv::cvtColor(features.picture, view, cv::COLOR_GRAY2RGBA);
    return image;
}

Image PreviewImage(const TargetFeatures& features) {
    const cv::Mat& picture = features.picture;
    // A 384x288 working picture gives 64x48; one already within kPreviewSide keeps its size.
    double shrink = std::min(1.0, static_cast<double>(kPreviewSide) / std::max(picture.cols, picture.rows));
    cv::Mat small;
    cv::resize(picture, small,
               cv::Size(std::max(1, static_cast<int>(std::lround(picture.cols * shrink))),
                        std::max(1, static_cast<int>(std::lround(picture.rows * shrink)))),
               0.0, 0.0, cv::INTER_AREA);
    Image image;
    image.width = small.cols;
    image.height = small.rows;
    image.pixels.resize(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height) * 4);
    cv::Mat view(image.height, image.width, CV_8UC4, image.pixels.data());
    cv::cvtColor(small, view, cv::COLOR_GRAY2RGBA);
    return image;
}

// The order of writes is the file format: DecodeTargetData reads the same fields in the same
// order, so a change here needs one there and a new kVersion.
std::vector<std::uint8_t> EncodeTargetData(const TargetData& data) {
    const TargetFeatures& features = data.features;
    Writer writer;
    writer.Raw(kMagic, sizeof kMagic);
    writer.U32(kVersion);
    writer.U32(0);  // the file's size, filled in below
    writer.F32(data.scale);
    writer.Text(data.name);
    writer.Text(data.uid);
    writer.Text(data.metadata);
    writer.U32(static_cast<std::uint32_t>(features.sourceWidth));
    writer.U32(static_cast<std::uint32_t>(features.sourceHeight));
    writer.U32(static_cast<std::uint32_t>(features.picture.cols));
    writer.U32(static_cast<std::uint32_t>(features.picture.rows));
    // Rows are written one at a time because a cv::Mat may have padding between them, which must
    // not reach the file.
    for (int row = 0; row < features.picture.rows; ++row) {
        writer.Raw(features.picture.ptr(row), static_cast<std::size_t>(features.picture.cols));
    }
    writer.U32(static_cast<std::uint32_t>(features.keypoints.size()));
    for (const cv::KeyPoint& keypoint : features.keypoints) {
        writer.F32(keypoint.pt.x);
        writer.F32(keypoint.pt.y);
        writer.F32(keypoint.size);
        writer.F32(keypoint.angle);
        writer.F32(keypoint.response);
        // The keypoint's class_id is not stored, so a decoded keypoint has OpenCV's default there.
        writer.I32(keypoint.octave);
    }
    for (int row = 0; row < features.descriptors.rows; ++row) {
        writer.Raw(features.descriptors.ptr(row), kDescriptorBytes);
    }
    std::vector<std::uint8_t>& bytes = writer.Bytes();
    // Counts the hash that is yet to be appended. The size goes in at offset 8, after 4 bytes of
    // magic and 4 of version, and before hashing, since the hash covers it.
    auto total = static_cast<std::uint32_t>(bytes.size() + sizeof(std::uint64_t));
    std::memcpy(bytes.data() + 8, &total, sizeof total);
    std::uint64_t hash = Fnv1a(bytes);
    writer.Raw(&hash, sizeof hash);
    // `bytes` is a reference to the writer's member, so without the move the whole buffer would be
    // copied.
    return std::move(bytes);
}

Result<TargetData> DecodeTargetData(std::span<const std::uint8_t> bytes) {
    constexpr std::size_t kHashBytes = sizeof(std::uint64_t);
    // At least 4 + 8 + 8 = 20 bytes: magic, version with size, and hash. Tested first, so that the
    // comparison and the subtractions below stay within the data.
    if (bytes.size() < sizeof kMagic + 8 + kHashBytes ||
        std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
        return Error{"not a target data file"};
    }
    // The reader stops before the hash, so Remaining() counts only content.
    Reader reader(bytes.first(bytes.size() - kHashBytes));
    char magic[4];
    reader.Raw(magic, sizeof magic);
    std::uint32_t version = reader.U32();
    // Checked before size and hash, so a file of another version is reported as such and not as
    // corrupt.
    if (version != kVersion) {
        return Error{fmt::format("target data version {} is not supported (only {})", version, kVersion)};
    }
    if (reader.U32() != bytes.size()) {
        return Error{"target data is truncated or has trailing bytes"};
    }
    std::uint64_t storedHash = 0;
    // Copied rather than read through a pointer, as the hash can start at an address not aligned
    // for 64 bits.
    std::memcpy(&storedHash, bytes.data() + bytes.size() - kHashBytes, kHashBytes);
    if (storedHash != Fnv1a(bytes.first(bytes.size() - kHashBytes))) {
        return Error{"target data is corrupt (checksum mismatch)"};
    }

    TargetData data;
    data.scale = reader.F32();
    data.name = reader.Text();
    data.uid = reader.Text();
    data.metadata = reader.Text();
    if (reader.Failed() || !std::isfinite(data.scale) || !(data.scale > 0.0F)) {
        return Error{"target data has a bad header"};
    }
    TargetFeatures& features = data.features;
    std::uint32_t sourceWidth = reader.U32();
    std::uint32_t sourceHeight = reader.U32();
    std::uint32_t width = reader.U32();
    std::uint32_t height = reader.U32();
    // The picture's size is bounded before it is allocated: at most 512x512, or 262144 bytes.
    // Working sides may not exceed the source's, because building never enlarges.
    if (reader.Failed() || !InSide(sourceWidth) || !InSide(sourceHeight) || width < kMinPictureSide ||
        height < kMinPictureSide || width > kMaxWorkingSideInData || height > kMaxWorkingSideInData ||
        width > sourceWidth || height > sourceHeight) {
        return Error{"target data has a bad picture size"};
    }
    features.sourceWidth = static_cast<int>(sourceWidth);
    features.sourceHeight = static_cast<int>(sourceHeight);
    features.picture.create(static_cast<int>(height), static_cast<int>(width), CV_8UC1);
    for (int row = 0; row < features.picture.rows; ++row) {
        if (!reader.Raw(features.picture.ptr(row), width)) {
            return Error{"target data is truncated in its picture"};
        }
    }
    std::uint32_t count = reader.U32();
    constexpr std::size_t kKeypointBytes = 6 * 4;
    // The count is limited before it is multiplied. The rest must then match exactly, 24 + 32 = 56
    // bytes per keypoint, so 1000 keypoints need 56000 bytes and the loops below cannot run short.
    if (reader.Failed() || count > kMaxKeypoints || count < static_cast<std::uint32_t>(kMinTargetKeypoints) ||
        reader.Remaining() != count * (kKeypointBytes + kDescriptorBytes)) {
        return Error{"target data has a bad keypoint count"};
    }
    features.keypoints.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        cv::KeyPoint keypoint;
        keypoint.pt.x = reader.F32();
        keypoint.pt.y = reader.F32();
        keypoint.size = reader.F32();
        keypoint.angle = reader.F32();
        keypoint.response = reader.F32();
        keypoint.octave = reader.I32();
        // A NaN coordinate fails these comparisons, so positions need no separate finiteness test
        // as the other floats do.
        bool inside = keypoint.pt.x >= 0.0F && keypoint.pt.x < static_cast<float>(width) &&
                      keypoint.pt.y >= 0.0F && keypoint.pt.y < static_cast<float>(height);
        if (!inside || !std::isfinite(keypoint.size) || !std::isfinite(keypoint.angle) ||
            !std::isfinite(keypoint.response) || keypoint.octave < 0 || keypoint.octave > 32) {
            return Error{fmt::format("target data has a bad keypoint ({})", i)};
        }
        features.keypoints.push_back(keypoint);
    }
    features.descriptors.create(static_cast<int>(count), kDescriptorBytes, CV_8UC1);
    for (int row = 0; row < features.descriptors.rows; ++row) {
        reader.Raw(features.descriptors.ptr(row), kDescriptorBytes);
    }
    if (reader.Failed() || reader.Remaining() != 0) {
        return Error{"target data is truncated in its descriptors"};
    }
    try {
        // The levels are not in the file. A stored picture whose shorter side is under 64 passes
        // the size check above but is refused here.
        if (Status levels = CompleteLevels(features); !levels) {
            return Error{levels.error()};
        }
    } catch (const std::exception& failure) {
        return Error{fmt::format("cannot read the target data's picture: {}", failure.what())};
    }
    return data;
}

}  // namespace sheetlens
