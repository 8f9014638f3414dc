// Camera sources: the synthetic compositor (its frames must show the markers exactly where it says they
// are, since the tracker is measured against that), and the video-file and webcam sources.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <glm/geometric.hpp>
#include <glm/trigonometric.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include "platform/desktop/camera/frame_decoding.h"
#include "platform/desktop/camera/v4l2_camera_source.h"
#include "platform/desktop/camera/video_file_camera_source.h"
#include "platform/desktop/desktop_platform.h"
#include "platform/headless/synthetic_camera_source.h"
#include "platform/portable/tracking/pose_from_corners.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

// Tests that render with default settings compare corners with these numbers, so they have to
// match the default frame size.
constexpr int kWidth = 640;
constexpr int kHeight = 480;
// Mid-grey leaves about 128 levels on either side, so noise with a deviation of 8 is not clipped
// at black or white, which would shift its mean.
constexpr int kGrey = 128;

using Rgb = std::array<int, 3>;

// Channels are ints so that colours can be written plainly. They are cut to a byte here, so values
// have to be within 0 to 255.
Image Plain(int width, int height, Rgb colour, int alpha = 255) {
    Image image{width, height, PixelFormat::Rgba8, {}};
    for (int i = 0; i < width * height; ++i) {
        image.pixels.insert(image.pixels.end(),
                            {static_cast<std::uint8_t>(colour[0]), static_cast<std::uint8_t>(colour[1]),
                             static_cast<std::uint8_t>(colour[2]), static_cast<std::uint8_t>(alpha)});
    }
    return image;
}

// A 4x4 grid of distinct colours, so that any flip, turn or shift of the picture shows.
Rgb CellColour(int column, int row) {
    // Red follows the column and green the row, each from 40 to 220, while blue falls from 230 to
    // 80 along the diagonal. For columns and rows 0 to 3 that stays within a byte, and swapping
    // row and column swaps red and green.
    return {40 + column * 60, 40 + row * 60, 230 - (column + row) * 25};
}

Image ColourGrid(int width, int height) {
    Image image{width, height, PixelFormat::Rgba8, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // Integer division picks the cell: in a picture 400 wide, x = 99 gives column 0 and x
            // = 100 gives column 1.
            Rgb colour = CellColour(x * 4 / width, y * 4 / height);
            image.pixels.insert(image.pixels.end(),
                                {static_cast<std::uint8_t>(colour[0]), static_cast<std::uint8_t>(colour[1]),
                                 static_cast<std::uint8_t>(colour[2]), 255});
        }
    }
    return image;
}

// Whole coordinates are pixel centres, so rounding finds the pixel that a position falls in. There
// is no bounds check: callers have to keep positions inside the frame.
Rgb PixelAt(const Image& image, double x, double y) {
    int column = static_cast<int>(std::lround(x));
    int row = static_cast<int>(std::lround(y));
    // Four bytes a pixel, row by row: in a frame 640 wide, column 2 of row 1 starts at byte (640 +
    // 2) * 4 = 2568.
    const std::uint8_t* at = image.pixels.data() + (static_cast<std::size_t>(row) * image.width + column) * 4;
    return {at[0], at[1], at[2]};
}

// Compares red, green and blue. Alpha is not looked at, since `PixelAt` does not return it.
void ExpectColourNear(const Rgb& actual, const Rgb& expected, int tolerance, const std::string& where) {
    for (int c = 0; c < 3; ++c) {
        EXPECT_NEAR(actual[c], expected[c], tolerance) << where << " channel " << c;
    }
}

cv::Mat GrayOf(const Image& image) {
    // Wraps the image's own memory without copying it. OpenCV has no constructor for const data,
    // hence the cast, but the matrix is only read. The grey result has its own memory and may
    // outlive the image.
    cv::Mat rgba(image.height, image.width, CV_8UC4, const_cast<std::uint8_t*>(image.pixels.data()));
    cv::Mat gray;
    cv::cvtColor(rgba, gray, cv::COLOR_RGBA2GRAY);
    return gray;
}

// The spread of the Laplacian serves as a measure of sharpness: it is 0 for a flat picture and
// grows with the number and hardness of edges. It means something only in comparison with another
// picture of the same size.
double DetailOf(const Image& image) {
    cv::Mat laplacian;
    // A float result keeps the negative half of the response, which an 8-bit one would cut to
    // zero.
    cv::Laplacian(GrayOf(image), laplacian, CV_64F);
    cv::Scalar mean;
    cv::Scalar deviation;
    cv::meanStdDev(laplacian, mean, deviation);
    return deviation[0];
}

// The one background is flat grey, so any other colour in a frame comes from a target, or from
// noise if the settings ask for it.
SyntheticCameraSource MakeSource(std::vector<SyntheticTarget> targets,
                                 SyntheticCameraSettings settings = {}) {
    Result<SyntheticCameraSource> source = SyntheticCameraSource::Create(
        settings, std::move(targets), {Plain(kWidth, kHeight, {kGrey, kGrey, kGrey})});
    EXPECT_TRUE(source.ok()) << (source.ok() ? "" : source.error());
    return std::move(source).value();
}

// The target index is used twice, to say which picture is placed and to look up its extent, since
// the pose that reaches a given coverage depends on the picture's size. The last 0 picks the
// background.
SyntheticShot ShotOf(const SyntheticCameraSource& source, std::size_t target, const TargetView& view) {
    return {{{target, PoseForView(source.Camera(), source.Extent(target), view)}}, 0};
}

// Shoelace formula for corners given in order around the outline. The absolute value makes the
// direction irrelevant. A 2 by 1 rectangle sums to 4 and gives 2.
float QuadArea(const std::array<glm::vec2, 4>& quad) {
    float twice = 0.0F;
    for (std::size_t i = 0; i < 4; ++i) {
        twice += quad[i].x * quad[(i + 1) % 4].y - quad[(i + 1) % 4].x * quad[i].y;
    }
    return std::abs(twice) / 2.0F;
}

// ---- Synthetic geometry ------------------------------------------------------------------------------

struct ViewCase {
    const char* name;
    TargetView view;
};

// Each view gives the share of the frame covered, the tilt in degrees, the direction of the tilt
// axis, the roll, and the centre as fractions of the frame. The first two have neither tilt nor
// roll, which the pose test relies on to skip them.
const ViewCase kViews[] = {
    {"face-on quarter", {0.25F, 0.0F, 0.0F, 0.0F, {0.5F, 0.5F}}},
    {"face-on whole frame, off centre", {1.0F, 0.0F, 0.0F, 0.0F, {0.45F, 0.55F}}},
    {"tilted 50 about x", {0.4F, 50.0F, 0.0F, 0.0F, {0.5F, 0.5F}}},
    {"tilted 50 about a diagonal, rolled", {0.5F, 50.0F, 135.0F, 70.0F, {0.55F, 0.45F}}},
    {"rolled upside down, in a corner", {0.25F, 20.0F, 30.0F, 180.0F, {0.3F, 0.3F}}},
};

// The frame shows every grid cell where the known corners put it, and the background just outside.
TEST(SyntheticCamera, PicturesAppearWhereTheirKnownCornersSay) {
    for (const ViewCase& entry : kViews) {
        SCOPED_TRACE(entry.name);
        SyntheticCameraSource source = MakeSource({{"grid", ColourGrid(400, 300), 0.2F}});
        Result<CameraFrame> frame = source.Render(ShotOf(source, 0, entry.view), 0);
        ASSERT_TRUE(frame.ok()) << frame.error();
        ASSERT_EQ(frame->known.size(), 1U);
        EXPECT_EQ(frame->known[0].name, "grid");

        const auto& corners = frame->known[0].corners;
        // Whole numbers are pixel centres, so the outline of a 400x300 picture runs from -0.5 to
        // 399.5 and from -0.5 to 299.5. Using 0 and 400 would shift the cells by half a pixel.
        std::array<cv::Point2f, 4> from = {cv::Point2f(-0.5F, -0.5F), cv::Point2f(399.5F, -0.5F),
                                           cv::Point2f(399.5F, 299.5F), cv::Point2f(-0.5F, 299.5F)};
        std::array<cv::Point2f, 4> to;
        for (std::size_t i = 0; i < 4; ++i) {
            to[i] = cv::Point2f(corners[i].x, corners[i].y);
        }
        // The map from picture pixels to frame pixels, worked out from the four reported corners
        // alone. The pixels checked below are therefore tested against the corners and not against
        // the renderer's own arithmetic.
        cv::Matx33d homography(cv::getPerspectiveTransform(from.data(), to.data()));
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 4; ++column) {
                // A cell is 100 by 75 pixels, so its centre is at 49.5 and 37 from its first
                // pixel: column 1, row 2 has its centre at (149.5, 187).
                cv::Vec3d centre = homography * cv::Vec3d(column * 100 + 49.5, row * 75 + 37, 1.0);
                // The third component has to be divided out, since under a tilt it differs from
                // point to point.
                ExpectColourNear(PixelAt(frame->image, centre[0] / centre[2], centre[1] / centre[2]),
                                 CellColour(column, row), 6,
                                 "cell " + std::to_string(column) + "," + std::to_string(row));
            }
        }
        glm::vec2 middle = (corners[0] + corners[1] + corners[2] + corners[3]) / 4.0F;
        for (const glm::vec2& corner : corners) {
            // Four pixels outward from the middle of the quad, which is far enough from the corner
            // to miss the blended edge.
            glm::vec2 outside = corner + glm::normalize(corner - middle) * 4.0F;
            // Views that reach over the edge of the frame have corners whose outer point is off
            // the image, where `PixelAt` would read outside the pixels.
            if (outside.x >= 0 && outside.y >= 0 && outside.x < kWidth - 1 && outside.y < kHeight - 1) {
                ExpectColourNear(PixelAt(frame->image, outside.x, outside.y), {kGrey, kGrey, kGrey}, 2,
                                 "outside a corner");
            }
        }
    }
}

// The known pose is a rigid pose of the tracker's convention: the tracker's own pose solver gives it
// back from the known corners.
TEST(SyntheticCamera, KnownPoseIsTheOneTheCornersImply) {
    for (const ViewCase& entry : kViews) {
        if (entry.view.tiltDegrees == 0.0F && entry.view.rollDegrees == 0.0F) {
            continue;  // a square-on quad is a degenerate case of the solver, not of the pose
        }
        SCOPED_TRACE(entry.name);
        SyntheticCameraSource source = MakeSource({{"grid", ColourGrid(400, 300), 0.2F}});
        Result<CameraFrame> frame = source.Render(ShotOf(source, 0, entry.view), 0);
        ASSERT_TRUE(frame.ok()) << frame.error();
        const KnownTargetPose& known = frame->known[0];
        // The solver sees only the corners, the picture's extent and the camera's intrinsics, so
        // agreement shows that the reported pose and corners describe the same placement.
        std::optional<glm::mat4> solved =
            PoseFromCorners(known.corners, source.Extent(0), source.Camera().intrinsics);
        ASSERT_TRUE(solved.has_value());
        for (int col = 0; col < 4; ++col) {
            // glm matrices are indexed by column first. The tolerance covers rotation and position
            // alike; for a rotation, 0.01 is a little over half a degree.
            for (int row = 0; row < 4; ++row) {
                // Four corners of a small far marker pin its turn down to a few tenths of a degree.
                EXPECT_NEAR((*solved)[col][row], known.pose[col][row], 1e-2F) << col << "," << row;
            }
        }
    }
}

TEST(SyntheticCamera, ViewsMeanWhatTheySay) {
    FrameGeometry camera = FrameGeometry::FromHorizontalFov(kWidth, kHeight, 60.0F);
    TargetExtent square{0.3F, 0.3F};
    const float frameArea = static_cast<float>(kWidth * kHeight);
    // Coverage is the area of the whole outline, including what lies outside the frame. At 1.0 a
    // square has the frame's 307200 pixels of area and sides of about 554, more than the frame's
    // height of 480.
    for (float coverage : {0.25F, 0.5F, 1.0F}) {
        // Only the coverage is given. The other fields keep their defaults, and the checks below
        // expect those to mean upright and centred.
        auto corners =
            ProjectTargetCorners(PoseForView(camera, square, {coverage}), square, camera.intrinsics);
        EXPECT_NEAR(QuadArea(corners) / frameArea, coverage, 1e-3F);
        // Upright: the picture's top-left corner is up and to the left of its bottom-right one.
        EXPECT_LT(corners[0].x, corners[2].x);
        EXPECT_LT(corners[0].y, corners[2].y);
        // The middle of the frame is 319.5 and not 320, because pixel centres run from 0 to 639.
        EXPECT_NEAR((corners[0].x + corners[2].x) / 2.0F, (kWidth - 1) / 2.0F, 1e-2F);
    }

    // Rolling a quarter turn counter-clockwise points the picture's top edge up the frame.
    auto rolled = ProjectTargetCorners(PoseForView(camera, square, {0.5F, 0.0F, 0.0F, 90.0F}), square,
                                       camera.intrinsics);
    // Corners 0 and 1 are the ends of the top edge. After a quarter turn they share an x, and
    // since y grows downwards, pointing up means that corner 1 has the smaller y.
    EXPECT_NEAR(rolled[1].x - rolled[0].x, 0.0F, 1e-2F);
    EXPECT_LT(rolled[1].y, rolled[0].y);

    // Tilt turns the face away from the camera by the tilt angle and shrinks the covered area with it.
    for (float tilt : {20.0F, 50.0F}) {
        glm::mat4 pose = PoseForView(camera, square, {0.5F, tilt, 0.0F, 0.0F});
        // The picture faces along its own +Y axis. The zero as fourth component turns this
        // direction without moving it, and a face looking straight back at the camera comes out as
        // (0, 0, -1).
        glm::vec3 face = glm::normalize(glm::vec3(pose * glm::vec4(0.0F, 1.0F, 0.0F, 0.0F)));
        EXPECT_NEAR(glm::degrees(std::acos(glm::dot(face, glm::vec3(0.0F, 0.0F, -1.0F)))), tilt, 1e-2F);
        float area = QuadArea(ProjectTargetCorners(pose, square, camera.intrinsics)) / frameArea;
        // Perspective enlarges the near half more than it shrinks the far one.
        EXPECT_GT(area, 0.5F * std::cos(glm::radians(tilt)));
        // At a tilt of 50 degrees the cosine is 0.643, so the covered share has to lie between
        // 0.321 and 0.386.
        EXPECT_LT(area, 0.5F * std::cos(glm::radians(tilt)) * 1.2F);
    }
}

TEST(SyntheticCamera, RandomViewsKeepToTheirRangesAndTheFrame) {
    FrameGeometry camera = FrameGeometry::FromHorizontalFov(kWidth, kHeight, 60.0F);
    TargetExtent square{0.2F, 0.2F};
    ViewRanges ranges{0.1F, 0.2F, 50.0F};
    // Two generators with the same seed are stepped together, so equal views show that the view
    // depends on nothing but the generator and the arguments.
    std::mt19937_64 random(7);
    std::mt19937_64 again(7);
    // Both start at the opposite side of the frame, so that the first corners seen take their
    // place.
    float leftmost = kWidth;
    float rightmost = 0.0F;
    for (int i = 0; i < 200; ++i) {
        TargetView view = RandomView(random, camera, square, ranges);
        TargetView repeated = RandomView(again, camera, square, ranges);
        EXPECT_EQ(view.centre, repeated.centre);
        EXPECT_GE(view.coverage, ranges.minCoverage);
        EXPECT_LE(view.coverage, ranges.maxCoverage);
        EXPECT_LE(view.tiltDegrees, ranges.maxTiltDegrees);
        // Up to a fifth of the frame, a square fits in it at any turn and tilt, so it must lie inside.
        for (const glm::vec2& corner :
             ProjectTargetCorners(PoseForView(camera, square, view), square, camera.intrinsics)) {
            // The frame's outline is half a pixel outside its outermost pixel centres, hence -0.5
            // and the size less 0.5.
            EXPECT_GE(corner.x, -0.5F);
            EXPECT_GE(corner.y, -0.5F);
            EXPECT_LE(corner.x, kWidth - 0.5F);
            EXPECT_LE(corner.y, kHeight - 0.5F);
            leftmost = std::min(leftmost, corner.x);
            rightmost = std::max(rightmost, corner.x);
        }
    }
    // The views wander over the frame instead of sitting in its middle.
    EXPECT_LT(leftmost, 40.0F);
    // Without these two limits, a generator that put each view in the middle would pass the range
    // checks above.
    EXPECT_GT(rightmost, kWidth - 40.0F);
}

// ---- Synthetic pixels --------------------------------------------------------------------------------

// The tracker is held to fractions of a pixel, so the drawing must be right to a fraction too: a white
// picture on black covers exactly the area of its known outline, centred where the outline is.
TEST(SyntheticCamera, DrawnPictureFillsItsOutlineToAFractionOfAPixel) {
    for (const ViewCase& entry : kViews) {
        SCOPED_TRACE(entry.name);
        // With white on black, the grey value of a pixel is directly the share of it that the
        // picture covers.
        Result<SyntheticCameraSource> made = SyntheticCameraSource::Create(
            {}, {{"white", Plain(400, 300, {255, 255, 255}), 0.2F}}, {Plain(kWidth, kHeight, {0, 0, 0})});
        ASSERT_TRUE(made.ok());
        SyntheticCameraSource& source = made.value();
        Result<CameraFrame> frame = source.Render(ShotOf(source, 0, entry.view), 0);
        ASSERT_TRUE(frame.ok()) << frame.error();
        const auto& outline = frame->known[0].corners;
        // Where the frame cuts the picture off, the drawn area is smaller than the outline's, so
        // such views cannot be compared.
        if (std::any_of(outline.begin(), outline.end(), [](const glm::vec2& corner) {
                return corner.x < 0.0F || corner.y < 0.0F || corner.x > kWidth - 1 || corner.y > kHeight - 1;
            })) {
            continue;  // part of it is outside the frame
        }

        // Area and centroid of the outline (shoelace) and of the drawn coverage.
        double area = 0.0;
        glm::dvec2 centroid(0.0);
        for (std::size_t i = 0; i < 4; ++i) {
            glm::dvec2 a = outline[i];
            glm::dvec2 b = outline[(i + 1) % 4];
            // Each edge contributes its signed cross product, half of it to the area and, weighted
            // by the edge's two ends, a sixth to the centroid.
            double cross = a.x * b.y - b.x * a.y;
            area += cross / 2.0;
            centroid += (a + b) * cross / 6.0;
        }
        // Divides by the signed area on purpose: the sums carry the same sign, so it cancels
        // whichever way round the corners go. The absolute value is taken only for the comparison
        // below.
        centroid /= area;
        double covered = 0.0;
        glm::dvec2 weighted(0.0);
        cv::Mat gray = GrayOf(frame->image);
        for (int y = 0; y < gray.rows; ++y) {
            for (int x = 0; x < gray.cols; ++x) {
                // From 0 for untouched to 1 for fully covered. An edge pixel of grey 51 counts as
                // a fifth of a pixel.
                double coverage = gray.at<std::uint8_t>(y, x) / 255.0;
                covered += coverage;
                weighted += glm::dvec2(x, y) * coverage;
            }
        }
        // Two parts in a thousand of the area. A fault that moved the picture without resizing it
        // would pass here, which is why the centroid is compared too.
        EXPECT_NEAR(covered / std::abs(area), 1.0, 2e-3);
        // Bilinear edges along a pixel row all sample the same phase, which leaves about a tenth of a pixel.
        EXPECT_NEAR(weighted.x / covered, centroid.x, 0.15);
        EXPECT_NEAR(weighted.y / covered, centroid.y, 0.15);
    }
}

TEST(SyntheticCamera, TransparentPartsOfAPictureShowTheBackground) {
    Image picture = Plain(200, 200, {250, 10, 10});
    // Pixels are stored row by row, so the first half of the bytes is the top 100 rows. The step
    // of 4 goes from pixel to pixel and `i + 3` is its alpha. The red stays in place, so it would
    // show if alpha were ignored.
    for (std::size_t i = 0; i < picture.pixels.size() / 2; i += 4) {
        picture.pixels[i + 3] = 0;  // the top half
    }
    SyntheticCameraSource source = MakeSource({{"half", picture, 1.0F}});
    Result<CameraFrame> frame = source.Render(ShotOf(source, 0, {0.3F}), 0);
    ASSERT_TRUE(frame.ok()) << frame.error();
    const auto& corners = frame->known[0].corners;
    // A quarter of the way down the left edge and then half the width across, which is the middle
    // of the transparent half. The next point is three quarters down. Plain mixing of corners is
    // right here because the view has no tilt.
    glm::vec2 top = corners[0] * 0.75F + corners[3] * 0.25F + (corners[1] - corners[0]) * 0.5F;
    glm::vec2 bottom = corners[0] * 0.25F + corners[3] * 0.75F + (corners[1] - corners[0]) * 0.5F;
    ExpectColourNear(PixelAt(frame->image, top.x, top.y), {kGrey, kGrey, kGrey}, 1, "top half");
    ExpectColourNear(PixelAt(frame->image, bottom.x, bottom.y), {250, 10, 10}, 1, "bottom half");
}

TEST(SyntheticCamera, NoiseIsFreshEachFrameAndTheSameForTheSameSeed) {
    SyntheticCameraSettings noisy;
    noisy.noiseSigma = 8.0F;
    noisy.seed = 42;
    // These sources have no targets, so their frames are the flat background plus noise and
    // nothing else.
    SyntheticCameraSource clean = MakeSource({});
    SyntheticCameraSource first = MakeSource({}, noisy);
    SyntheticCameraSource second = MakeSource({}, noisy);
    // `MakeSource` takes the settings by value, so changing the seed here leaves the two sources
    // made above as they are.
    noisy.seed = 43;
    SyntheticCameraSource otherSeed = MakeSource({}, noisy);

    Result<CameraFrame> plain = clean.Render({}, 3);
    Result<CameraFrame> frame = first.Render({}, 3);
    ASSERT_TRUE(plain.ok() && frame.ok());
    // Two separate sources with the same seed agree byte for byte on the same frame number.
    // Another number or another seed has to change the noise, as the next two checks show.
    EXPECT_EQ(frame->image.pixels, second.Render({}, 3)->image.pixels);
    EXPECT_NE(frame->image.pixels, first.Render({}, 4)->image.pixels);
    EXPECT_NE(frame->image.pixels, otherSeed.Render({}, 3)->image.pixels);

    cv::Mat difference;
    // A signed float difference is needed: in 8 bits the negative half would be cut to zero and
    // the mean would rise.
    cv::subtract(GrayOf(frame->image), GrayOf(plain->image), difference, cv::noArray(), CV_32F);
    cv::Scalar mean;
    cv::Scalar deviation;
    // Per channel noise of 8 levels is about 8 * sqrt(0.299^2 + 0.587^2 + 0.114^2) = 5.3 in gray.
    cv::meanStdDev(difference, mean, deviation);
    EXPECT_NEAR(mean[0], 0.0, 0.1);
    EXPECT_NEAR(deviation[0], 5.3, 0.3);
}

TEST(SyntheticCamera, BlurSoftensTheFrame) {
    Image marker = ProceduralMarker(5, 512, 512);
    SyntheticCameraSettings blurred;
    blurred.blurSigma = 1.5F;
    // Both sources get the same marker and the same shot, so the blur setting is the one
    // difference between the two frames.
    SyntheticCameraSource sharpSource = MakeSource({{"m", marker, 1.0F}});
    SyntheticCameraSource blurredSource = MakeSource({{"m", marker, 1.0F}}, blurred);
    Result<CameraFrame> sharp = sharpSource.Render(ShotOf(sharpSource, 0, {0.6F}), 0);
    Result<CameraFrame> soft = blurredSource.Render(ShotOf(blurredSource, 0, {0.6F}), 0);
    ASSERT_TRUE(sharp.ok() && soft.ok());
    EXPECT_LT(DetailOf(soft->image), DetailOf(sharp->image) * 0.6);
    // Blur spreads light around without adding or removing any, so the mean brightness has to stay
    // almost the same while the detail drops.
    EXPECT_NEAR(cv::mean(GrayOf(soft->image))[0], cv::mean(GrayOf(sharp->image))[0], 0.5);
}

TEST(SyntheticCamera, ProceduralPicturesAreSeededAndDistinct) {
    Image marker = ProceduralMarker(11, 256, 256);
    EXPECT_EQ(marker.pixels, ProceduralMarker(11, 256, 256).pixels);
    // One seed next to 11 and one exactly 1000 above it: neither a small step nor a shared ending
    // may give a similar marker.
    for (std::uint64_t other : {12ULL, 1011ULL}) {
        cv::Mat difference;
        cv::absdiff(GrayOf(marker), GrayOf(ProceduralMarker(other, 256, 256)), difference);
        EXPECT_GT(cv::mean(difference)[0], 25.0) << "seed " << other;
    }
    Image background = ProceduralBackground(11, kWidth, kHeight);
    EXPECT_EQ(background.width, kWidth);
    EXPECT_EQ(background.pixels, ProceduralBackground(11, kWidth, kHeight).pixels);
    // Compared at the same size, since the measure depends on it. The background has to carry less
    // than half the marker's detail, so that markers stand out from it.
    EXPECT_GT(DetailOf(ProceduralMarker(11, kWidth, kHeight)), DetailOf(background) * 2.0);
    // A size of zero gives an empty image and not a failure, so callers have to check for it.
    EXPECT_TRUE(ProceduralMarker(1, 0, 10).empty());
}

// ---- Synthetic sequence ------------------------------------------------------------------------------

TEST(SyntheticCamera, PlaysQueuedShotsInOrderThenStopsOrRepeats) {
    for (SyntheticEnd end : {SyntheticEnd::Stop, SyntheticEnd::Repeat}) {
        SyntheticCameraSettings settings;
        settings.end = end;
        SyntheticCameraSource source =
            MakeSource({{"a", ColourGrid(64, 64), 1.0F}, {"b", ColourGrid(64, 64), 1.0F}}, settings);
        // One frame of "a", two of "b" and one of an empty shot make a sequence of four frames.
        // The second argument of `Append` is how many frames a shot lasts.
        source.Append(ShotOf(source, 0, {0.3F}));
        source.Append(ShotOf(source, 1, {0.3F}), 2);
        source.Append({});
        std::vector<std::string> seen;
        for (int i = 0; i < 4; ++i) {
            Result<CameraFrame> frame = source.NextFrame();
            ASSERT_TRUE(frame.ok()) << frame.error();
            EXPECT_EQ(frame->index, i);
            // Default settings give 30 frames a second, and the time follows from the index: frame
            // 3 is at 0.1 seconds.
            EXPECT_DOUBLE_EQ(frame->time, i / 30.0);
            seen.push_back(frame->known.empty() ? "-" : frame->known[0].name);
        }
        EXPECT_EQ(seen, (std::vector<std::string>{"a", "b", "b", "-"}));
        Result<CameraFrame> after = source.NextFrame();
        // The fifth request is where the two modes part: one reports the end as an error, the
        // other starts again with "a".
        if (end == SyntheticEnd::Stop) {
            ASSERT_FALSE(after.ok());
            EXPECT_EQ(after.error(), "synthetic camera sequence ended");
        } else {
            ASSERT_TRUE(after.ok());
            // The index counts on through the repeat and does not start again at 0, so frame
            // numbers stay unique over the whole run.
            EXPECT_EQ(after->index, 4);
            EXPECT_EQ(after->known.at(0).name, "a");
        }
    }
}

TEST(SyntheticCamera, RefusesSettingsAndPicturesItCannotUse) {
    // Starts from the default settings and changes one field, so the refusal is due to that field
    // alone.
    auto settingsWith = [](auto change) {
        SyntheticCameraSettings settings;
        change(settings);
        return settings;
    };
    Image background = Plain(32, 32, {0, 0, 0});
    Image broken = background;
    // One byte short of the 32 * 32 * 4 = 4096 that the size calls for. Accepting it would mean
    // reading past the end of the pixels.
    broken.pixels.pop_back();
    struct Case {
        const char* name;
        SyntheticCameraSettings settings;
        std::vector<SyntheticTarget> targets;
        std::vector<Image> backgrounds;
    };
    const std::vector<Case> cases = {
        {"tiny frame", settingsWith([](auto& s) { s.width = 0; }), {}, {background}},
        {"no field of view", settingsWith([](auto& s) { s.horizontalFovDegrees = 0.0F; }), {}, {background}},
        {"half-sphere view",
         settingsWith([](auto& s) { s.horizontalFovDegrees = 180.0F; }),
         {},
         {background}},
        {"negative noise", settingsWith([](auto& s) { s.noiseSigma = -1.0F; }), {}, {background}},
        {"not-a-number blur", settingsWith([](auto& s) { s.blurSigma = std::nanf(""); }), {}, {background}},
        {"no background", {}, {}, {}},
        {"short background", {}, {}, {broken}},
        {"short picture", {}, {{"t", broken, 1.0F}}, {background}},
        {"zero scale", {}, {{"t", background, 0.0F}}, {background}},
    };
    for (const Case& entry : cases) {
        EXPECT_FALSE(SyntheticCameraSource::Create(entry.settings, entry.targets, entry.backgrounds).ok())
            << entry.name;
    }

    SyntheticCameraSource source = MakeSource({{"t", ColourGrid(64, 64), 1.0F}});
    glm::mat4 behind = PoseForView(source.Camera(), source.Extent(0), {0.3F});
    // Moves the target to the opposite side of the camera with its rotation unchanged. Negating
    // the whole column also turns its last element into -1, so the next line sets it back: (0, 0,
    // 2, 1) becomes (0, 0, -2, 1).
    behind[3] = -behind[3];
    behind[3][3] = 1.0F;
    EXPECT_FALSE(source.Render({{{0, behind}}, 0}, 0).ok());
    // The source has a single target and a single background, so index 1 is out of range for the
    // target here and for the background below.
    EXPECT_FALSE(source.Render({{{1, glm::mat4(1.0F)}}, 0}, 0).ok());
    EXPECT_FALSE(source.Render({{}, 1}, 0).ok());
}

// ---- Video capture -----------------------------------------------------------------------------------

// A short clip of synthetic frames written as Motion-JPEG; the source must give back every frame in order.
TEST(VideoFileCamera, PlaysEveryFrameThenReportsTheEnd) {
    testing::TempDir directory;
    // A "%d" in the name must not turn the file into a numbered picture series.
    const std::string path = directory / "clip%d.avi";
    SyntheticCameraSettings settings;
    settings.width = 160;
    settings.height = 120;
    Result<SyntheticCameraSource> made = SyntheticCameraSource::Create(
        settings, {{"m", ProceduralMarker(3, 128, 128), 1.0F}}, {ProceduralBackground(3, 160, 120)});
    ASSERT_TRUE(made.ok()) << made.error();
    SyntheticCameraSource& source = made.value();

    std::vector<cv::Mat> written;
    {
        // The writer lives in its own block because the file is finished when the writer is
        // destroyed. The source must not open it before that.
        cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0,
                               cv::Size(160, 120));
        ASSERT_TRUE(writer.isOpened());
        for (int i = 0; i < 5; ++i) {
            // The marker's coverage grows from 0.3 to 0.7, so each frame differs from its
            // neighbours and a skipped or repeated one shows up in the comparison.
            TargetView view{0.3F + 0.1F * static_cast<float>(i)};
            Result<CameraFrame> frame = source.Render(ShotOf(source, 0, view), i);
            ASSERT_TRUE(frame.ok());
            cv::Mat rgba(120, 160, CV_8UC4, frame->image.pixels.data());
            cv::Mat bgr;
            cv::cvtColor(rgba, bgr, cv::COLOR_RGBA2BGR);
            writer.write(bgr);
            written.push_back(GrayOf(frame->image));
        }
    }

    Result<std::unique_ptr<VideoFileCameraSource>> opened = VideoFileCameraSource::Open(path);
    ASSERT_TRUE(opened.ok()) << opened.error();
    for (int i = 0; i < 5; ++i) {
        Result<CameraFrame> frame = opened.value()->NextFrame();
        ASSERT_TRUE(frame.ok()) << frame.error();
        EXPECT_EQ(frame->index, i);
        // The clip is written at 10 frames a second, so frame 4 is expected at 0.4 seconds.
        EXPECT_NEAR(frame->time, i / 10.0, 1e-3);
        // A file says nothing about where its markers are, so the list that synthetic frames fill
        // stays empty.
        EXPECT_TRUE(frame->known.empty());
        ASSERT_EQ(frame->image.width, 160);
        ASSERT_EQ(frame->image.height, 120);
        cv::Mat difference;
        cv::absdiff(GrayOf(frame->image), written[static_cast<std::size_t>(i)], difference);
        // Motion-JPEG loses some detail, so the mean difference is limited instead of asking for
        // equal pixels.
        EXPECT_LT(cv::mean(difference)[0], 4.0) << "frame " << i;
    }
    // The end arrives as an error on the request after the last frame, and its text names the
    // file.
    Result<CameraFrame> end = opened.value()->NextFrame();
    ASSERT_FALSE(end.ok());
    EXPECT_EQ(end.error(), "end of video " + path);
}

TEST(VideoFileCamera, RefusesMissingAndUndecodableFiles) {
    testing::TempDir directory;
    const std::string text = directory / "notes.avi";
    std::ofstream(text) << "not a video";
    // A file that is not there, one that is not a video, and a folder: each has to fail on opening
    // and not at the first frame.
    for (const std::string& path : {directory / "missing.mp4", text, directory.str()}) {
        EXPECT_FALSE(VideoFileCameraSource::Open(path).ok()) << path;
    }
}

TEST(VideoFileCamera, RefusesFramesLargerThanThePlayerShows) {
    // Its header claims 8000x8000 pixels: 256 MB a frame once decoded.
    const std::string path = std::string(SHEETLENS_FIXTURES) + "/video/absurd_size.mov";
    // The size is refused on opening, before a frame is asked for, so the memory for a decoded
    // picture is not spent on it.
    Result<std::unique_ptr<VideoFileCameraSource>> opened = VideoFileCameraSource::Open(path);
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error(),
              "cannot open video " + path +
                  ": a frame of 8000x8000 is larger than the 4096x4096 a camera file may have");
}

TEST(WebcamCamera, RefusesADeviceThatIsNotThere) {
    for (int device : {-1, 999}) {
        Result<std::unique_ptr<V4l2CameraSource>> opened = V4l2CameraSource::Open(device);
        ASSERT_FALSE(opened.ok()) << device;
        // The message has to name the device number, so that a user with several cameras can tell
        // which one failed.
        EXPECT_NE(opened.error().find("camera " + std::to_string(device)), std::string::npos)
            << opened.error();
    }
}

// Frames of plain grey levels 0, 40, 80, ... as Motion-JPEG at 10 frames per second.
void WritePlainClip(const std::string& path, int frames) {
    // The ASSERT below ends this helper and not the test that called it; a test then notices the
    // missing clip when it opens the file. Up to 7 frames have distinct greys, 0 to 240. From the
    // eighth on they saturate at 255.
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 10.0,
                           cv::Size(64, 48));
    ASSERT_TRUE(writer.isOpened());
    for (int i = 0; i < frames; ++i) {
        writer.write(cv::Mat(48, 64, CV_8UC3, cv::Scalar::all(40 * i)));
    }
}

TEST(VideoFileCamera, TakesNamesAsLocalFilesOnly) {
    testing::TempDir directory;
    // Names FFmpeg would otherwise read as a protocol or a URL.
    for (const std::string name : {"concat:clip.avi", "http:clip.avi", "pipe:0.avi"}) {
        const std::string path = directory / name;
        WritePlainClip(path, 2);
        Result<std::unique_ptr<VideoFileCameraSource>> opened = VideoFileCameraSource::Open(path);
        // The clip really exists under this odd name, so opening it shows that the name was used
        // as a plain path.
        ASSERT_TRUE(opened.ok()) << name << ": " << opened.error();
        EXPECT_TRUE(opened.value()->NextFrame().ok()) << name;
    }
    // FFmpeg's concat protocol would split this at the bar into two files. The expected error
    // quotes the name in one piece, so it has to be looked up as a single file.
    const std::string missing = directory / "concat:a.avi|b.avi";
    Result<std::unique_ptr<VideoFileCameraSource>> refused = VideoFileCameraSource::Open(missing);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "cannot open video " + missing + ": no such file");
}

// The platform camera on the desktop's sources: one source frame per engine frame however often it is
// asked, a looped file counting on past its end, a closed camera after a failed open.
TEST(DesktopCamera, HandsOutOneFramePerEngineFrameAndLoopsFiles) {
    testing::TempDir directory;
    const std::string path = directory / "plain.avi";
    WritePlainClip(path, 3);
    // The service is given the function that opens sources and calls on it for each `Open`, so the
    // kind in the settings decides what runs behind the same interface.
    CameraService camera(OpenDesktopCameraSource);
    CameraSettings settings;
    settings.kind = CameraSourceKind::File;
    settings.file = path;
    settings.loop = true;
    ASSERT_TRUE(camera.Open(settings).ok());
    std::vector<std::int64_t> indices;
    std::vector<double> times;
    std::vector<int> levels;
    // Seven engine frames on a clip of three: two full rounds and the first frame of a third.
    for (std::int64_t engineFrame = 1; engineFrame <= 7; ++engineFrame) {
        const CameraFrame* frame = camera.Frame(engineFrame);
        ASSERT_NE(frame, nullptr) << engineFrame;
        // Asking again within an engine frame has to return the same frame and not take another
        // from the source, or two users of the camera would see different pictures.
        EXPECT_EQ(camera.Frame(engineFrame), frame);
        indices.push_back(frame->index);
        times.push_back(frame->time);
        levels.push_back(frame->image.pixels[0]);
    }
    EXPECT_EQ(indices, (std::vector<std::int64_t>{0, 1, 2, 3, 4, 5, 6}));
    for (std::size_t i = 0; i < times.size(); ++i) {
        // Time runs on across the loop like the index does: engine frame 4 shows the clip's first
        // picture again, but at 0.3 seconds and not at 0.
        EXPECT_NEAR(times[i], static_cast<double>(i) / 10.0, 1e-3) << i;
        // The picture is what shows the loop: the levels go 0, 40, 80 and then 0 again. The
        // tolerance allows for JPEG loss.
        EXPECT_NEAR(levels[i], 40 * static_cast<int>(i % 3), 6) << i;
    }
    // `Frame` was called 14 times, but a repeated call within an engine frame does not count as a
    // delivery.
    EXPECT_EQ(camera.FramesDelivered(), 7);

    settings.loop = false;
    // Opening again on the same service replaces the running source and starts afresh, so engine
    // frame numbers may begin at 1 again.
    ASSERT_TRUE(camera.Open(settings).ok());
    for (std::int64_t engineFrame = 1; engineFrame <= 3; ++engineFrame) {
        EXPECT_NE(camera.Frame(engineFrame), nullptr);
    }
    // With looping off, the end shows as a null frame. `Ended` tells it from other reasons for
    // null, and the reason is the source's own error text.
    EXPECT_EQ(camera.Frame(4), nullptr);
    EXPECT_TRUE(camera.Ended());
    EXPECT_EQ(camera.EndReason(), "end of video " + path);

    settings.file = directory / "missing.avi";
    const Status missing = camera.Open(settings);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "cannot open video " + settings.file + ": no such file");
    // After a failed open the service is closed. It does not go back to the clip that was open
    // before.
    EXPECT_FALSE(camera.IsOpen());
    EXPECT_EQ(camera.Frame(5), nullptr);
}

TEST(DesktopCamera, OpensTheSyntheticSceneAndRefusesAMissingWebcam) {
    CameraService camera(OpenDesktopCameraSource);
    CameraSettings settings;
    settings.kind = CameraSourceKind::Synthetic;
    settings.width = 320;
    settings.height = 240;
    ASSERT_TRUE(camera.Open(settings).ok());
    // The synthetic source needs neither a file nor a device, so this part can run on machines
    // without a camera. The size asked for in the settings is the size of the frame.
    const CameraFrame* frame = camera.Frame(1);
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->image.width, 320);
    EXPECT_EQ(frame->image.height, 240);
    ASSERT_EQ(frame->known.size(), 1U);
    EXPECT_EQ(frame->known[0].name, "synthetic-marker");

    settings.kind = CameraSourceKind::Webcam;
    settings.device = 999;
    const Status webcam = camera.Open(settings);
    // The service has a working camera when this open fails. It must end up closed and not keep
    // showing the synthetic scene.
    ASSERT_FALSE(webcam.ok());
    EXPECT_EQ(webcam.error(), "cannot open camera 999: no such device (/dev/video999)");
    EXPECT_FALSE(camera.IsOpen());
}

// ---- Webcam picture formats ----------------------------------------------------------------------------

TEST(WebcamFrames, ConvertsYuyvToRgba) {
    struct Case {
        std::array<std::uint8_t, 3> yuv;
        Rgb rgb;
    };
    // BT.601 limited range: black, white, and the primaries.
    const Case cases[] = {
        {{16, 128, 128}, {0, 0, 0}},  {{235, 128, 128}, {255, 255, 255}}, {{81, 90, 240}, {255, 0, 0}},
        {{145, 54, 34}, {0, 255, 1}}, {{41, 240, 110}, {0, 0, 255}},
    };
    for (const Case& c : cases) {
        // Three pixels (an odd width) and a padded stride; the last pixel shares the second pair's colour.
        const std::vector<std::uint8_t> bytes = {c.yuv[0], c.yuv[1], c.yuv[0], c.yuv[2], c.yuv[0],
                                                 c.yuv[1], 0,        c.yuv[2], 9,        9};
        // In YUYV two pixels share four bytes: Y, U, Y, V. Three pixels therefore take 8 bytes, in
        // which the 0 is the brightness of a fourth pixel that is not shown, and the two 9s pad
        // the row to the stride of 10. Reading either by mistake would give a wrong colour.
        Result<Image> image = YuyvToRgba(bytes, 3, 1, 10);
        ASSERT_TRUE(image.ok()) << image.error();
        // Three pixels of 4 bytes: the unused half of the second pair must not appear in the
        // picture.
        ASSERT_EQ(image->pixels.size(), 12U);
        for (std::size_t pixel = 0; pixel < 3; ++pixel) {
            for (std::size_t channel = 0; channel < 3; ++channel) {
                // Converting between the two colour spaces rounds, so a channel may be off by up
                // to two levels.
                EXPECT_NEAR(image->pixels[pixel * 4 + channel], c.rgb[channel], 2)
                    << "pixel " << pixel << " channel " << channel << " of Y " << int(c.yuv[0]);
            }
            EXPECT_EQ(image->pixels[pixel * 4 + 3], 255);
        }
    }
    // Two rows of 8 bytes need 16, so 15 is too short. On the next line the buffer is long enough,
    // but a stride of 6 cannot hold the 8 bytes of a row four pixels wide.
    EXPECT_FALSE(YuyvToRgba(std::vector<std::uint8_t>(15), 4, 2, 8).ok());
    EXPECT_FALSE(YuyvToRgba(std::vector<std::uint8_t>(16), 4, 2, 6).ok());
    EXPECT_FALSE(YuyvToRgba({}, 0, 0, 0).ok());
}

TEST(WebcamFrames, DecodesMotionJpegFramesAndRefusesOthers) {
    Result<MjpegDecoder> decoder = MjpegDecoder::Create();
    ASSERT_TRUE(decoder.ok()) << decoder.error();
    // The same decoder takes both sizes one after the other, so it must not hold on to the size of
    // the first picture.
    for (const auto& [width, height] : {std::pair{160, 120}, std::pair{96, 64}}) {
        const Image picture = ProceduralMarker(5, width, height);
        cv::Mat bgr;
        cv::cvtColor(cv::Mat(height, width, CV_8UC4, const_cast<std::uint8_t*>(picture.pixels.data())), bgr,
                     cv::COLOR_RGBA2BGR);
        std::vector<std::uint8_t> jpeg;
        // High quality keeps the loss small, so the limit of 4 grey levels below measures the
        // decoder and not the compression.
        ASSERT_TRUE(cv::imencode(".jpg", bgr, jpeg, {cv::IMWRITE_JPEG_QUALITY, 95}));
        Result<Image> decoded = decoder->Decode(jpeg);
        ASSERT_TRUE(decoded.ok()) << decoded.error();
        ASSERT_EQ(decoded->width, width);
        ASSERT_EQ(decoded->height, height);
        cv::Mat difference;
        cv::absdiff(GrayOf(*decoded), GrayOf(picture), difference);
        EXPECT_LT(cv::mean(difference)[0], 4.0) << width << "x" << height;
    }
    // Neither these bytes nor the empty input below begin as a JPEG does. A camera can deliver
    // such frames, so they have to come back as errors.
    const std::vector<std::uint8_t> garbage(300, 0x5A);
    EXPECT_FALSE(decoder->Decode(garbage).ok());
    EXPECT_FALSE(decoder->Decode({}).ok());
}

}  // namespace
}  // namespace sheetlens
