#pragma once

// The camera's focal length found from the views of the flat targets it tracks, for the lens nobody
// gave (a webcam's field of view is rarely known, a video file has none).
//
// A flat picture seen by a camera with square pixels and its principal point at the frame's centre has a
// homography H = K [r1 r2 t] (picture plane to frame, up to scale). The columns h1, h2 of K^-1 H are
// orthogonal and of equal length, which with K = diag(f, f, 1) gives two linear equations in 1/f^2:
//   h1' w h2 = 0   and   h1' w h1 = h2' w h2,   w = K^-T K^-1 = diag(1/f^2, 1/f^2, 1).
// A view seen face-on says nothing (both equations vanish), so views tilted less than kMinTiltDegrees
// are turned down, and each kept view weighs by how strongly its perspective speaks (about sin^4 of its
// tilt). The estimate is the weighted median of the latest kept views, so that a bad frame or a wrong
// lock moves it little.

#include <cstddef>
#include <deque>
#include <optional>

#include <opencv2/core.hpp>

namespace sheetlens {

// Views tilted less than this from face-on are not used.
inline constexpr double kMinTiltDegrees = 12.0;
// Fields of view (horizontal, degrees) a camera is believed to have; views that say otherwise are wrong.
inline constexpr double kMinFovDegrees = 15.0;
inline constexpr double kMaxFovDegrees = 140.0;

// What one view says.
struct FocalView {
    double focal = 0.0;  // pixels
    double weight = 0.0;
    double tiltDegrees = 0.0;
};

// The focal length that makes `planeToFrame` (a homography from a picture with square pixels to a frame
// `frameWidth` pixels wide whose principal point is `principal`) the view of a pinhole camera. `guess`
// (pixels) only measures the tilt. None when the view is too near face-on, or when no camera within the
// believed fields of view takes it.
std::optional<FocalView> FocalFromHomography(const cv::Matx33d& planeToFrame, const cv::Point2d& principal,
                                             int frameWidth, double guess);

// The running estimate for one camera. Plain value; not thread-safe.
class FocalEstimator {
  public:
    // Kept views enough for an estimate, and the most kept (the oldest go first).
    static constexpr std::size_t kMinViews = 8;
    static constexpr std::size_t kMaxViews = 150;

    // Forgets every view: frames of another size, or from another source, come from another camera.
    // `guess` (pixels) measures the tilt of views until there is an estimate.
    void Restart(int frameWidth, int frameHeight, double guess);
    // One tracked target's picture-to-frame homography in a frame of the size given to Restart; false
    // when the view was turned down.
    bool AddView(const cv::Matx33d& planeToFrame);

    // The weighted median of the kept views' focal lengths once kMinViews were kept; none before.
    std::optional<double> Focal() const;
    std::size_t Views() const { return m_views.size(); }
    int FrameWidth() const { return m_width; }
    int FrameHeight() const { return m_height; }

  private:
    int m_width = 0;
    int m_height = 0;
    double m_guess = 0.0;
    std::deque<FocalView> m_views;
    std::optional<double> m_focal;
};

}  // namespace sheetlens
