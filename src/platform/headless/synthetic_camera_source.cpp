/*
 * Renders camera frames from marker poses chosen in advance, so each frame carries the true
 * corners beside its pixels. A described view becomes a pose, the pose is projected to four frame
 * corners, and those corners serve both as the recorded truth and as the goal of the homography
 * that warps the picture onto the background. Create checks settings and pictures and stretches
 * backgrounds to the frame size, and the later steps rely on that. Append queues shots and
 * NextFrame draws them in turn, keeping the queue position and the frame index, while the drawing
 * itself changes no state. The scene opener at the end fills such a queue with a marker sweep.
 */
#include "platform/headless/synthetic_camera_source.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>

#include <fmt/format.h>
#include <glm/gtc/matrix_transform.hpp>
#include <glm/trigonometric.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

namespace sheetlens {
namespace {

constexpr int kMinFrameSide = 16;
constexpr int kMaxFrameSide = 8192;
// Nearer than this fraction of its width, a target is treated as touching the lens.
constexpr float kNearestDepth = 1e-3F;

// Scrambles a seed so that neighbouring values such as 1 and 2 start unrelated random streams. The
// unsigned arithmetic wraps on overflow by design.
std::uint64_t SplitMix(std::uint64_t value) {
    value += 0x9E3779B97F4A7C15ULL;
    value = (value ^ (value >> 30)) * 0xBF58476D1CE4E5B9ULL;
    value = (value ^ (value >> 27)) * 0x94D049BB133111EBULL;
    return value ^ (value >> 31);
}

// The byte count must match exactly because RgbaView hands the buffer to OpenCV without a length.
// The side limits are tested before the product is formed, and the cast makes the multiplication
// run in size_t.
Status CheckPicture(const Image& image, const std::string& what) {
    if (image.format != PixelFormat::Rgba8 || image.width <= 0 || image.height <= 0 ||
        image.width > kMaxFrameSide || image.height > kMaxFrameSide ||
        image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
        return Error{fmt::format("{} is not an RGBA8 picture", what)};
    }
    return Status::Ok();
}

// Wraps the pixels without copying, so the image must outlive the matrix and keep its buffer. The
// const_cast only satisfies the constructor: callers must treat the view as read-only.
cv::Mat RgbaView(const Image& image) {
    return cv::Mat(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.pixels.data()));
}

Image ToImage(const cv::Mat& rgba) {
    Image image{rgba.cols, rgba.rows, PixelFormat::Rgba8, {}};
    // Copies the whole underlying buffer, which is right only for a matrix that owns continuous
    // rows. A region of a larger matrix would bring in its neighbours' bytes, so pass only freshly
    // allocated results.
    image.pixels.assign(rgba.datastart, rgba.dataend);
    return image;
}

// Target space: origin at the picture's centre, +X to its right edge, +Z to its top edge.
std::array<glm::vec3, 4> TargetCorners(const glm::mat4& pose, const TargetExtent& extent) {
    const float halfWidth = extent.width / 2.0F;
    const float halfHeight = extent.height / 2.0F;
    // The order runs top-left, top-right, bottom-right, bottom-left. An extent of 1 by 0.5 gives x
    // of -0.5 or 0.5 and z of 0.25 or -0.25.
    const std::array<glm::vec4, 4> local = {
        glm::vec4(-halfWidth, 0.0F, halfHeight, 1.0F), glm::vec4(halfWidth, 0.0F, halfHeight, 1.0F),
        glm::vec4(halfWidth, 0.0F, -halfHeight, 1.0F), glm::vec4(-halfWidth, 0.0F, -halfHeight, 1.0F)};
    std::array<glm::vec3, 4> corners;
    for (std::size_t i = 0; i < 4; ++i) {
        corners[i] = glm::vec3(pose * local[i]);
    }
    return corners;
}

// Shoelace formula over corners listed in order around the quad. For (0,0), (10,0), (10,5), (0,5)
// the terms are 0, 50, 50 and 0, so the area is 50. The absolute value makes the winding direction
// irrelevant.
float QuadArea(const std::array<glm::vec2, 4>& quad) {
    float twice = 0.0F;
    for (std::size_t i = 0; i < 4; ++i) {
        const glm::vec2& a = quad[i];
        const glm::vec2& b = quad[(i + 1) % 4];
        twice += a.x * b.y - b.x * a.y;
    }
    return std::abs(twice) / 2.0F;
}

// The limits are the outer edges of the border pixels: in a frame 640 wide, x may run from -0.5 to
// 639.5 inclusive. A NaN coordinate fails the comparisons and counts as outside.
bool InsideFrame(const FrameGeometry& camera, const std::array<glm::vec2, 4>& quad) {
    return std::all_of(quad.begin(), quad.end(), [&camera](const glm::vec2& point) {
        return point.x >= -0.5F && point.y >= -0.5F && point.x <= camera.width - 0.5F &&
               point.y <= camera.height - 0.5F;
    });
}

// Draws one picture into `frame` (CV_32FC3, RGB) through the homography that takes the picture's outer
// corners to `corners`. The picture is first shrunk to about its size on the frame, as a lens would
// integrate it, so that far markers do not alias.
void Composite(cv::Mat& frame, const Image& picture, const std::array<glm::vec2, 4>& corners) {
    const float area = QuadArea(corners);
    // Also keeps the division by the area below away from zero, as for a target seen edge-on.
    if (area < 1.0F) {
        return;
    }
    cv::Mat source = RgbaView(picture);
    // Picture pixels per frame pixel along one side, averaged over the quad. A 1024 by 1024
    // picture covering 65536 frame pixels gives 4 and is reduced to 1024 / 4 * 1.5 = 384 a side;
    // the factor 1.5 leaves the bilinear warp some detail to sample from.
    const double shrink = std::sqrt(static_cast<double>(picture.width) * picture.height / area);
    if (shrink > 2.0) {
        const int width = std::max(2, static_cast<int>(std::lround(picture.width / shrink * 1.5)));
        const int height = std::max(2, static_cast<int>(std::lround(picture.height / shrink * 1.5)));
        cv::Mat shrunk;
        cv::resize(source, shrunk, cv::Size(width, height), 0.0, 0.0, cv::INTER_AREA);
        // Only rebinds the local header to the smaller matrix; the caller's picture is not
        // written.
        source = shrunk;
    }

    // Premultiplied, so that interpolating against the transparent border gives the edge's coverage.
    cv::Mat premultiplied;
    source.convertTo(premultiplied, CV_32FC4);
    std::vector<cv::Mat> channels;
    cv::split(premultiplied, channels);
    for (int c = 0; c < 3; ++c) {
        // Scales colour by alpha and leaves alpha itself in 0..255. A colour of 200 at alpha 51
        // becomes 40.
        channels[c] = channels[c].mul(channels[3], 1.0 / 255.0);
    }
    cv::merge(channels, premultiplied);

    float minX = corners[0].x, maxX = corners[0].x, minY = corners[0].y, maxY = corners[0].y;
    for (const glm::vec2& corner : corners) {
        minX = std::min(minX, corner.x);
        maxX = std::max(maxX, corner.x);
        minY = std::min(minY, corner.y);
        maxY = std::max(maxY, corner.y);
    }
    // Limits the warp to the part of the frame the quad can touch, with two spare pixels on each
    // side for the soft edge. The second point of the rectangle is exclusive, hence 3 rather than
    // 2: x from 10.3 to 20.7 gives columns 8 to 23. The intersection clips to the frame and is
    // empty for a target wholly outside it.
    const cv::Rect bounds =
        cv::Rect(cv::Point(static_cast<int>(std::floor(minX)) - 2, static_cast<int>(std::floor(minY)) - 2),
                 cv::Point(static_cast<int>(std::ceil(maxX)) + 3, static_cast<int>(std::ceil(maxY)) + 3)) &
        cv::Rect(0, 0, frame.cols, frame.rows);
    if (bounds.empty()) {
        return;
    }

    // Uses the size of the possibly shrunk source, so the outer edges still land on the given
    // corners after the reduction.
    const float right = static_cast<float>(source.cols) - 0.5F;
    const float bottom = static_cast<float>(source.rows) - 0.5F;
    const std::array<cv::Point2f, 4> from = {cv::Point2f(-0.5F, -0.5F), cv::Point2f(right, -0.5F),
                                             cv::Point2f(right, bottom), cv::Point2f(-0.5F, bottom)};
    std::array<cv::Point2f, 4> to;
    for (std::size_t i = 0; i < 4; ++i) {
        // The warp draws into a matrix that starts at the bounds' top-left, so the corners are
        // moved into that matrix's coordinates.
        to[i] = cv::Point2f(corners[i].x - static_cast<float>(bounds.x),
                            corners[i].y - static_cast<float>(bounds.y));
    }
    const cv::Mat homography = cv::getPerspectiveTransform(from.data(), to.data());

    cv::Mat warped;
    cv::warpPerspective(premultiplied, warped, homography, bounds.size(), cv::INTER_LINEAR,
                        cv::BORDER_CONSTANT, cv::Scalar::all(0));
    // Shares memory with the frame, so writing to the region writes to the frame.
    cv::Mat region = frame(bounds);
    for (int y = 0; y < region.rows; ++y) {
        auto* out = region.ptr<cv::Vec3f>(y);
        const auto* in = warped.ptr<cv::Vec4f>(y);
        for (int x = 0; x < region.cols; ++x) {
            // What remains of the pixel beneath. With alpha 51 it is 0.8, so a premultiplied 40
            // over a background of 100 gives 40 + 80 = 120. Outside the quad alpha is 0 and the
            // frame stays as it was.
            const float keep = 1.0F - in[x][3] / 255.0F;
            out[x] = cv::Vec3f(in[x][0], in[x][1], in[x][2]) + out[x] * keep;
        }
    }
}

// The upper bound of uniform is exclusive for integers, so channels lie in 0..255.
cv::Scalar RandomColour(cv::RNG& random) {
    return cv::Scalar(random.uniform(0, 256), random.uniform(0, 256), random.uniform(0, 256));
}

cv::Point RandomPoint(cv::RNG& random, int width, int height) {
    return cv::Point(random.uniform(0, width), random.uniform(0, height));
}

}  // namespace

FrameGeometry FrameGeometry::FromHorizontalFov(int width, int height, float fovDegrees) {
    return {width, height, CameraIntrinsics::FromHorizontalFov(width, height, fovDegrees)};
}

// Builds the pose from right to left: stand the picture face-on, tilt it, roll it, then move it
// out along a ray. Since roll comes after tilt, it turns the tilt axis along with the picture.
// Coverage must be above zero, because the depth divides by it.
glm::mat4 PoseForView(const FrameGeometry& camera, const TargetExtent& extent, const TargetView& view) {
    // Face-on: the picture's right edge to camera +X, its top edge to camera +Y, its face to the camera.
    glm::mat4 faceOn(1.0F);
    // glm matrices are indexed by column, so each line says where one target axis goes. The
    // target's +Y goes to camera -Z, which turns its face to the lens.
    faceOn[0] = glm::vec4(1.0F, 0.0F, 0.0F, 0.0F);
    faceOn[1] = glm::vec4(0.0F, 0.0F, -1.0F, 0.0F);
    faceOn[2] = glm::vec4(0.0F, 1.0F, 0.0F, 0.0F);
    const float axisAngle = glm::radians(view.tiltAxisDegrees);
    const glm::vec3 tiltAxis(std::cos(axisAngle), std::sin(axisAngle), 0.0F);
    const glm::mat4 tilt = glm::rotate(glm::mat4(1.0F), glm::radians(view.tiltDegrees), tiltAxis);
    const glm::mat4 roll =
        glm::rotate(glm::mat4(1.0F), glm::radians(view.rollDegrees), glm::vec3(0.0F, 0.0F, 1.0F));

    const float frameArea = static_cast<float>(camera.width) * static_cast<float>(camera.height);
    const CameraIntrinsics& k = camera.intrinsics;
    // Face-on at depth d the target covers (fx w / d) (fy h / d) pixels.
    const float depth = std::sqrt(k.fx * k.fy * extent.width * extent.height / (view.coverage * frameArea));
    // Fractions are measured from outer edge to outer edge while pixel centres sit at integers,
    // hence the half: 0.5 of 640 is 319.5.
    const glm::vec2 pixel(view.centre.x * static_cast<float>(camera.width) - 0.5F,
                          view.centre.y * static_cast<float>(camera.height) - 0.5F);
    // The y term is negated because pixels count downwards and camera Y points up. With z at 1,
    // multiplying by the depth puts the target's centre at exactly that depth.
    const glm::vec3 ray((pixel.x - k.cx) / k.fx, -(pixel.y - k.cy) / k.fy, 1.0F);
    const glm::mat4 place = glm::translate(glm::mat4(1.0F), ray * depth);
    return place * roll * tilt * faceOn;
}

// Angles are blended as plain numbers with no wrap at 360, so going from 350 to 10 degrees turns
// back through 180. Choose end values that lie the short way round.
TargetView MixViews(const TargetView& from, const TargetView& to, float t) {
    auto mix = [t](float a, float b) { return a + (b - a) * t; };
    TargetView view;
    view.coverage = mix(from.coverage, to.coverage);
    view.tiltDegrees = mix(from.tiltDegrees, to.tiltDegrees);
    view.tiltAxisDegrees = mix(from.tiltAxisDegrees, to.tiltAxisDegrees);
    view.rollDegrees = mix(from.rollDegrees, to.rollDegrees);
    view.centre = from.centre + (to.centre - from.centre) * t;
    return view;
}

TargetView RandomView(std::mt19937_64& random, const FrameGeometry& camera, const TargetExtent& extent,
                      const ViewRanges& ranges) {
    std::uniform_real_distribution<float> unit(0.0F, 1.0F);
    TargetView view;
    view.coverage = ranges.minCoverage + (ranges.maxCoverage - ranges.minCoverage) * unit(random);
    view.tiltDegrees = ranges.maxTiltDegrees * unit(random);
    view.tiltAxisDegrees = 360.0F * unit(random);
    view.rollDegrees = 360.0F * unit(random);
    // Both picks are drawn before any fitting, so a call makes the same six draws whether or not
    // the marker fits, and the views that follow from the same generator do not depend on it.
    const float pickX = unit(random);
    const float pickY = unit(random);

    // The room left around the marker when centred, then a shift within it; off-axis perspective can
    // push a corner out again, so the shift shrinks until the marker fits.
    const std::array<glm::vec2, 4> centred =
        ProjectTargetCorners(PoseForView(camera, extent, view), extent, camera.intrinsics);
    glm::vec2 low = centred[0];
    glm::vec2 high = centred[0];
    for (const glm::vec2& corner : centred) {
        low = glm::min(low, corner);
        high = glm::max(high, corner);
    }
    // Free pixels between the centred marker and the frame's edges, negative where it sticks out.
    const glm::vec2 roomLow = low + glm::vec2(0.5F);
    const glm::vec2 roomHigh = glm::vec2(camera.width, camera.height) - glm::vec2(0.5F) - high;
    glm::vec2 shift(0.0F);
    if (roomLow.x >= 0.0F && roomHigh.x >= 0.0F) {
        // Runs from -roomLow at pick 0 to +roomHigh at pick 1. With 220 free pixels on both sides,
        // a pick of 0.75 gives -220 + 440 * 0.75 = 110 pixels to the right.
        shift.x = -roomLow.x + (roomLow.x + roomHigh.x) * pickX;
    }
    if (roomLow.y >= 0.0F && roomHigh.y >= 0.0F) {
        shift.y = -roomLow.y + (roomLow.y + roomHigh.y) * pickY;
    }
    const glm::vec2 frameSize(camera.width, camera.height);
    for (int attempt = 0; attempt < 6; ++attempt) {
        TargetView shifted = view;
        // The shift is in pixels and the centre in fractions of the frame, hence the division.
        shifted.centre = glm::vec2(0.5F) + shift / frameSize;
        if (InsideFrame(camera, ProjectTargetCorners(PoseForView(camera, extent, shifted), extent,
                                                     camera.intrinsics))) {
            return shifted;
        }
        // The tries use the full shift, then 1/2, 1/4, 1/8 and 1/16 of it, and the last one none
        // at all.
        shift *= attempt < 4 ? 0.5F : 0.0F;
    }
    // Reached only when even the centred marker sticks out, along either axis. The caller then
    // gets the centred view, so a returned view is not a promise that the whole marker is visible.
    return view;
}

Image ProceduralMarker(std::uint64_t seed, int width, int height) {
    if (width <= 0 || height <= 0) {
        return {};
    }
    // One generator feeds the ground, the shapes and the words in turn, so adding, removing or
    // reordering a draw changes everything after it for existing seeds.
    cv::RNG random(SplitMix(seed));
    cv::Mat canvas(height, width, CV_8UC3);
    // A diagonal gradient between two random colours as the ground.
    const cv::Scalar from = RandomColour(random);
    const cv::Scalar to = RandomColour(random);
    for (int y = 0; y < height; ++y) {
        auto* row = canvas.ptr<cv::Vec3b>(y);
        for (int x = 0; x < width; ++x) {
            // Averages the two relative positions: 0 at the top-left pixel, rising to just under 1
            // at the bottom-right.
            const double t = (static_cast<double>(x) / width + static_cast<double>(y) / height) / 2.0;
            for (int c = 0; c < 3; ++c) {
                row[x][c] = cv::saturate_cast<std::uint8_t>(from[c] + (to[c] - from[c]) * t);
            }
        }
    }

    const int side = std::min(width, height);
    const int shapes = 40;
    for (int i = 0; i < shapes; ++i) {
        const cv::Point centre = RandomPoint(random, width, height);
        // Sizes follow the shorter side, so the pattern looks alike at other resolutions: a side
        // of 256 gives 8 to 42 pixels. The floor of 2 keeps shapes on tiny pictures from
        // vanishing.
        const int size = std::max(2, random.uniform(side / 30, side / 6 + 1));
        switch (random.uniform(0, 4)) {
            case 0: {
                std::vector<cv::Point> polygon;
                const int points = random.uniform(3, 7);
                for (int p = 0; p < points; ++p) {
                    polygon.push_back(
                        centre + cv::Point(random.uniform(-size, size + 1), random.uniform(-size, size + 1)));
                }
                cv::fillPoly(canvas, std::vector<std::vector<cv::Point>>{polygon}, RandomColour(random),
                             cv::LINE_AA);
                break;
            }
            case 1:
                cv::ellipse(canvas, centre, cv::Size(size, random.uniform(size / 3 + 1, size + 1)),
                            random.uniform(0.0, 180.0), 0.0, 360.0, RandomColour(random),
                            random.uniform(0, 2) == 0 ? cv::FILLED : std::max(1, side / 200), cv::LINE_AA);
                break;
            case 2:
                // Here the random point is the rectangle's top-left corner, not its middle. Parts
                // beyond the canvas are clipped.
                cv::rectangle(canvas,
                              cv::Rect(centre, cv::Size(size, random.uniform(size / 3 + 1, size + 1))),
                              RandomColour(random), cv::FILLED, cv::LINE_AA);
                break;
            default:
                cv::line(canvas, centre, RandomPoint(random, width, height), RandomColour(random),
                         std::max(1, random.uniform(side / 300, side / 60 + 1)), cv::LINE_AA);
                break;
        }
    }
    // Letters give dense, distinctive corners, as the print on a poster does.
    const int words = 12;
    for (int i = 0; i < words; ++i) {
        std::string word;
        const int letters = random.uniform(3, 8);
        for (int l = 0; l < letters; ++l) {
            word.push_back(static_cast<char>('A' + random.uniform(0, 26)));
        }
        const double fontScale = side / 400.0 * random.uniform(0.6, 1.8);
        // The font number 0 to 7 picks one of OpenCV's Hershey faces. The point is the start of
        // the text's baseline, so words may run off the picture and be cut.
        cv::putText(canvas, word, RandomPoint(random, width, height), random.uniform(0, 8), fontScale,
                    RandomColour(random), std::max(1, static_cast<int>(fontScale * 2.0)), cv::LINE_AA);
    }

    cv::Mat rgba;
    // Adds an alpha of 255, so the marker is opaque throughout.
    cv::cvtColor(canvas, rgba, cv::COLOR_RGB2RGBA);
    return ToImage(rgba);
}

Image ProceduralBackground(std::uint64_t seed, int width, int height) {
    if (width <= 0 || height <= 0) {
        return {};
    }
    // Inverting the seed keeps a marker and a background made from the same number from sharing a
    // random stream.
    cv::RNG random(SplitMix(~seed));
    cv::Mat canvas(height, width, CV_8UC3);
    // Halving and lifting squeezes 0..255 into about 64..191, a lower contrast than the marker's
    // full range.
    const cv::Scalar top = RandomColour(random) * 0.5 + cv::Scalar::all(64);
    const cv::Scalar bottom = RandomColour(random) * 0.5 + cv::Scalar::all(64);
    for (int y = 0; y < height; ++y) {
        const double t = static_cast<double>(y) / height;
        canvas.row(y).setTo(top + (bottom - top) * t);
    }
    const int side = std::min(width, height);
    const int shapes = random.uniform(5, 11);
    for (int i = 0; i < shapes; ++i) {
        const cv::Point corner = RandomPoint(random, width, height);
        const cv::Size size(random.uniform(side / 8, side / 2 + 1), random.uniform(side / 8, side / 2 + 1));
        cv::rectangle(canvas, cv::Rect(corner - cv::Point(size.width / 2, size.height / 2), size),
                      RandomColour(random) * 0.4 + cv::Scalar::all(80), cv::FILLED, cv::LINE_AA);
    }
    for (int i = 0; i < 4; ++i) {
        cv::line(canvas, RandomPoint(random, width, height), RandomPoint(random, width, height),
                 RandomColour(random) * 0.4 + cv::Scalar::all(60), std::max(1, side / 100), cv::LINE_AA);
    }
    // A zero kernel size lets OpenCV derive it from sigma. Sigma is at least 1, so edges are
    // softened on small pictures too.
    cv::GaussianBlur(canvas, canvas, cv::Size(0, 0), std::max(1.0, side / 200.0));
    cv::Mat grain(height, width, CV_8UC3);
    random.fill(grain, cv::RNG::NORMAL, 0.0, 3.0);
    cv::Mat grained;
    canvas.convertTo(grained, CV_16SC3);
    cv::Mat signedGrain;
    grain.convertTo(signedGrain, CV_16SC3);
    cv::add(grained, signedGrain, grained);
    grained.convertTo(canvas, CV_8UC3);

    cv::Mat rgba;
    cv::cvtColor(canvas, rgba, cv::COLOR_RGB2RGBA);
    return ToImage(rgba);
}

// The only way to build a source, since the constructor is private and checks nothing. Nothing is
// drawn before all checks have passed.
Result<SyntheticCameraSource> SyntheticCameraSource::Create(const SyntheticCameraSettings& settings,
                                                            std::vector<SyntheticTarget> targets,
                                                            std::vector<Image> backgrounds) {
    if (settings.width < kMinFrameSide || settings.height < kMinFrameSide || settings.width > kMaxFrameSide ||
        settings.height > kMaxFrameSide) {
        return Error{
            fmt::format("synthetic frame size {}x{} is out of range", settings.width, settings.height)};
    }
    // Written as a negated range so that NaN, which fails both comparisons, is refused as well.
    // The rate, blur and noise checks below use the same form.
    if (!(settings.horizontalFovDegrees > 1.0F && settings.horizontalFovDegrees < 179.0F)) {
        return Error{
            fmt::format("synthetic field of view {} is out of range", settings.horizontalFovDegrees)};
    }
    if (!(settings.framesPerSecond > 0.0F && settings.framesPerSecond <= 10000.0F)) {
        return Error{fmt::format("synthetic frame rate {} is out of range", settings.framesPerSecond)};
    }
    if (!(settings.blurSigma >= 0.0F && settings.blurSigma < 100.0F) ||
        !(settings.noiseSigma >= 0.0F && settings.noiseSigma < 256.0F)) {
        return Error{"synthetic blur or noise is out of range"};
    }
    if (backgrounds.empty()) {
        return Error{"synthetic camera has no background"};
    }
    for (std::size_t i = 0; i < backgrounds.size(); ++i) {
        if (Status checked = CheckPicture(backgrounds[i], fmt::format("background {}", i)); !checked) {
            return Error{checked.error()};
        }
    }
    for (const SyntheticTarget& target : targets) {
        if (Status checked = CheckPicture(target.picture, fmt::format("target {}", target.name)); !checked) {
            return Error{checked.error()};
        }
        // The first test catches zero, negative and NaN scales, the second infinity.
        if (!(target.scale > 0.0F) || !std::isfinite(target.scale)) {
            return Error{fmt::format("target {} has scale {}", target.name, target.scale)};
        }
    }
    try {
        // Done once here so that Render can use a background as its canvas without resizing.
        // Proportions are not kept: a square background is stretched to fill a wide frame.
        for (Image& background : backgrounds) {
            if (background.width != settings.width || background.height != settings.height) {
                cv::Mat stretched;
                cv::resize(RgbaView(background), stretched, cv::Size(settings.width, settings.height), 0.0,
                           0.0, cv::INTER_AREA);
                background = ToImage(stretched);
            }
        }
    } catch (const std::exception& failure) {
        return Error{fmt::format("cannot prepare the synthetic backgrounds: {}", failure.what())};
    }
    return SyntheticCameraSource(settings, std::move(targets), std::move(backgrounds));
}

SyntheticCameraSource::SyntheticCameraSource(const SyntheticCameraSettings& settings,
                                             std::vector<SyntheticTarget> targets,
                                             std::vector<Image> backgrounds)
    : m_settings(settings),
      m_camera(
          FrameGeometry::FromHorizontalFov(settings.width, settings.height, settings.horizontalFovDegrees)),
      m_targets(std::move(targets)),
      m_backgrounds(std::move(backgrounds)) {}

TargetExtent SyntheticCameraSource::Extent(std::size_t target) const {
    // Throws std::out_of_range for an unknown target. Render tests the index first and returns an
    // error instead.
    const SyntheticTarget& entry = m_targets.at(target);
    return TargetExtent::Of(entry.picture.width, entry.picture.height, entry.scale);
}

// Copies the shot for all but the last repeat and moves it into the last, so times = 3 makes two
// copies and one move. Zero or a negative count queues nothing.
void SyntheticCameraSource::Append(SyntheticShot shot, int times) {
    for (int i = 1; i < times; ++i) {
        m_queue.push_back(shot);
    }
    if (times > 0) {
        m_queue.push_back(std::move(shot));
    }
}

// After the end is reported, newly appended shots play from the start of the emptied queue. The
// frame index is not reset there or on a repeat, so time keeps rising and a repeated shot gets
// fresh noise.
Result<CameraFrame> SyntheticCameraSource::NextFrame() {
    if (m_next >= m_queue.size()) {
        if (m_settings.end == SyntheticEnd::Stop || m_queue.empty()) {
            // Shown shots are not needed again; drop them so a long run does not grow without bound.
            m_queue.clear();
            m_next = 0;
            return Error{"synthetic camera sequence ended"};
        }
        m_next = 0;
    }
    Result<CameraFrame> frame = Render(m_queue[m_next], m_index);
    // The position advances even when drawing failed, so a bad shot is reported once per pass and
    // does not block those behind it. The index counts only delivered frames and so has no gaps.
    ++m_next;
    if (frame) {
        ++m_index;
    }
    return frame;
}

// Validates and projects all placements before drawing anything. The index sets only the time and
// the noise, so the same shot and index give the same frame again.
Result<CameraFrame> SyntheticCameraSource::Render(const SyntheticShot& shot, std::int64_t index) const {
    if (shot.background >= m_backgrounds.size()) {
        return Error{
            fmt::format("synthetic shot wants background {} of {}", shot.background, m_backgrounds.size())};
    }
    CameraFrame frame;
    frame.index = index;
    frame.time = static_cast<double>(index) / m_settings.framesPerSecond;
    for (const SyntheticPlacement& placement : shot.placements) {
        if (placement.target >= m_targets.size()) {
            return Error{
                fmt::format("synthetic shot wants target {} of {}", placement.target, m_targets.size())};
        }
        const SyntheticTarget& target = m_targets[placement.target];
        const TargetExtent extent = Extent(placement.target);
        const std::array<glm::vec3, 4> corners = TargetCorners(placement.pose, extent);
        // The target is flat, so if its four corners are far enough away, all of it is. Without
        // this the projection could divide by a depth near zero or mirror points from behind the
        // camera.
        if (std::any_of(corners.begin(), corners.end(), [&target](const glm::vec3& corner) {
                return corner.z < kNearestDepth * target.scale;
            })) {
            return Error{fmt::format("synthetic target {} is not in front of the camera", target.name)};
        }
        // Adds one entry per placement in the same order, which the drawing loop relies on when it
        // pairs known[i] with placements[i]. Targets outside the frame or covered by later ones
        // are listed too.
        frame.known.push_back(
            {target.name, ProjectTargetCorners(placement.pose, extent, m_camera.intrinsics), placement.pose});
    }

    try {
        cv::Mat rgb;
        cv::cvtColor(RgbaView(m_backgrounds[shot.background]), rgb, cv::COLOR_RGBA2RGB);
        cv::Mat canvas;
        // Blending, blur and noise run in floating point, so nothing is rounded or clipped until
        // the final conversion.
        rgb.convertTo(canvas, CV_32FC3);
        for (std::size_t i = 0; i < shot.placements.size(); ++i) {
            Composite(canvas, m_targets[shot.placements[i].target].picture, frame.known[i].corners);
        }
        // Blur comes before noise, as light passes the lens before it reaches the sensor; the
        // other order would smear the grain. At sigma 0 the step must be skipped, because OpenCV
        // cannot derive a kernel size from it.
        if (m_settings.blurSigma > 0.0F) {
            cv::GaussianBlur(canvas, canvas, cv::Size(0, 0), m_settings.blurSigma, m_settings.blurSigma,
                             cv::BORDER_REFLECT);
        }
        if (m_settings.noiseSigma > 0.0F) {
            // The index is scrambled before it meets the seed. A plain XOR would give seed 1 at
            // frame 2 and seed 2 at frame 1 the same value, 3, and so identical noise.
            cv::RNG random(SplitMix(m_settings.seed ^ SplitMix(static_cast<std::uint64_t>(index))));
            cv::Mat noise(canvas.size(), CV_32FC3);
            random.fill(noise, cv::RNG::NORMAL, 0.0, m_settings.noiseSigma);
            canvas += noise;
        }
        cv::Mat quantised;
        // Rounds and clamps to 0..255, so noise on very dark or bright pixels does not wrap
        // around.
        canvas.convertTo(quantised, CV_8UC3);
        cv::Mat rgba;
        cv::cvtColor(quantised, rgba, cv::COLOR_RGB2RGBA);
        frame.image = ToImage(rgba);
    } catch (const std::exception& failure) {
        return Error{fmt::format("cannot draw synthetic frame {}: {}", index, failure.what())};
    }
    return frame;
}

}  // namespace sheetlens

namespace sheetlens {

Result<std::unique_ptr<CameraSource>> OpenSyntheticScene(const CameraSettings& settings) {
    // Frames in one direction of the sweep: 90 at the default rate of 30 per second, which is not
    // changed below, last three seconds.
    constexpr int kSweepFrames = 90;
    constexpr int kMarkerSide = 256;
    SyntheticCameraSettings synthetic;
    synthetic.width = settings.width;
    synthetic.height = settings.height;
    synthetic.blurSigma = 0.6F;
    synthetic.noiseSigma = 2.0F;
    synthetic.horizontalFovDegrees = settings.horizontalFovDegrees;
    synthetic.end = settings.loop ? SyntheticEnd::Repeat : SyntheticEnd::Stop;
    if (synthetic.width <= 0 || synthetic.height <= 0) {
        return Error{fmt::format("cannot open the synthetic camera: frame size {}x{}", settings.width,
                                 settings.height)};
    }
    SyntheticTarget marker{"synthetic-marker", ProceduralMarker(1, kMarkerSide, kMarkerSide), 1.0F};
    // A supplied picture replaces the pattern but keeps the scale of 1, so poses are in units of
    // the marker's width. Its format and size are checked by Create.
    if (!settings.syntheticMarker.empty()) {
        marker.name = settings.syntheticMarkerName;
        marker.picture = settings.syntheticMarker;
    }
    // Create applies the stricter limits: a width of 10 passes the test above but is refused here.
    Result<SyntheticCameraSource> made = SyntheticCameraSource::Create(
        synthetic, {std::move(marker)}, {ProceduralBackground(1, synthetic.width, synthetic.height)});
    if (!made) {
        return Error{"cannot open the synthetic camera: " + made.error()};
    }
    auto source = std::make_unique<SyntheticCameraSource>(std::move(made).value());
    const TargetView from{0.35F, 20.0F, 0.0F, -10.0F, {0.35F, 0.45F}};
    const TargetView to{0.45F, 30.0F, 60.0F, 10.0F, {0.65F, 0.55F}};
    const TargetExtent extent = source->Extent(0);
    for (int i = 0; i < 2 * kSweepFrames; ++i) {
        // Counts 0 to 89 and back to 0: i = 90 gives 89 again and i = 179 gives 0. Each end is
        // held for two frames, also across the seam when the queue repeats, so the motion never
        // jumps.
        const int step = i < kSweepFrames ? i : 2 * kSweepFrames - 1 - i;
        // Dividing by 89 rather than 90 makes the last step reach t = 1, the far view itself.
        const TargetView view = MixViews(from, to, static_cast<float>(step) / (kSweepFrames - 1));
        source->Append({{{0, PoseForView(source->Camera(), extent, view)}}, 0});
    }
    return std::unique_ptr<CameraSource>(std::move(source));
}

}  // namespace sheetlens
