#include "platform/portable/tracking/focal_estimator.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace sheetlens {
namespace {

double FocalOfFov(int frameWidth, double fovDegrees) {
    return frameWidth * 0.5 / std::tan(fovDegrees * 0.5 * std::numbers::pi / 180.0);
}

// One view's equations with the principal point at the origin and `focal` taken out, so that the picture's
// axes come out about as the rotation's and the equations are well scaled whatever the frame's size.
struct Equations {
    double sinTilt = 0.0;
    // w = focal^2 / f^2 from the equal-length and the orthogonality equation; as the pair (a2, 2 a1)
    // both turn with the picture's roll, their least-squares answer and its weight do not depend on it.
    double w = 0.0;
    double weight = 0.0;
};

std::optional<Equations> Normalised(const cv::Matx33d& planeToFrame, const cv::Point2d& principal,
                                    double focal) {
    const cv::Matx33d unproject(1.0 / focal, 0.0, -principal.x / focal, 0.0, 1.0 / focal,
                                -principal.y / focal, 0.0, 0.0, 1.0);
    const cv::Matx33d n = unproject * planeToFrame;
    cv::Vec3d c1(n(0, 0), n(1, 0), n(2, 0));
    cv::Vec3d c2(n(0, 1), n(1, 1), n(2, 1));
    const double scale = std::sqrt((c1.dot(c1) + c2.dot(c2)) * 0.5);
    if (!(scale > 0.0) || !std::isfinite(scale)) {
        return std::nullopt;
    }
    c1 /= scale;
    c2 /= scale;
    Equations equations;
    // The depth parts of the picture's axes: the sine of its tilt, once `focal` is near.
    equations.sinTilt = std::min(1.0, std::sqrt(c1[2] * c1[2] + c2[2] * c2[2]));
    const double a1 = c1[0] * c2[0] + c1[1] * c2[1];
    const double b1 = -c1[2] * c2[2];
    const double a2 = c1[0] * c1[0] + c1[1] * c1[1] - c2[0] * c2[0] - c2[1] * c2[1];
    const double b2 = c2[2] * c2[2] - c1[2] * c1[2];
    equations.weight = a2 * a2 + 4.0 * a1 * a1;
    if (!(equations.weight > 0.0)) {
        return std::nullopt;
    }
    equations.w = (a2 * b2 + 4.0 * a1 * b1) / equations.weight;
    if (!(equations.w > 0.0) || !std::isfinite(equations.w)) {
        return std::nullopt;
    }
    return equations;
}

double TiltDegrees(const Equations& equations) {
    return std::asin(equations.sinTilt) * 180.0 / std::numbers::pi;
}

}  // namespace

std::optional<FocalView> FocalFromHomography(const cv::Matx33d& planeToFrame, const cv::Point2d& principal,
                                             int frameWidth, double guess) {
    if (!(guess > 0.0) || frameWidth <= 0) {
        return std::nullopt;
    }
    // The guess may be far off, which makes a tilted view look flatter than it is: it only sorts out the
    // views that are flat whatever the lens. The view's own answer then measures its tilt and weight.
    std::optional<Equations> guessed = Normalised(planeToFrame, principal, guess);
    if (!guessed || TiltDegrees(*guessed) < kMinTiltDegrees * 0.4) {
        return std::nullopt;
    }
    const double focal = guess / std::sqrt(guessed->w);
    if (focal > FocalOfFov(frameWidth, kMinFovDegrees) || focal < FocalOfFov(frameWidth, kMaxFovDegrees)) {
        return std::nullopt;
    }
    std::optional<Equations> own = Normalised(planeToFrame, principal, focal);
    if (!own || TiltDegrees(*own) < kMinTiltDegrees) {
        return std::nullopt;
    }
    return FocalView{focal / std::sqrt(own->w), own->weight, TiltDegrees(*own)};
}

void FocalEstimator::Restart(int frameWidth, int frameHeight, double guess) {
    m_width = frameWidth;
    m_height = frameHeight;
    m_guess = guess;
    m_views.clear();
    m_focal.reset();
}

bool FocalEstimator::AddView(const cv::Matx33d& planeToFrame) {
    const cv::Point2d principal((m_width - 1) * 0.5, (m_height - 1) * 0.5);
    std::optional<FocalView> view =
        FocalFromHomography(planeToFrame, principal, m_width, m_focal.value_or(m_guess));
    if (!view) {
        return false;
    }
    m_views.push_back(*view);
    if (m_views.size() > kMaxViews) {
        m_views.pop_front();
    }
    if (m_views.size() >= kMinViews) {
        std::vector<FocalView> sorted(m_views.begin(), m_views.end());
        std::sort(sorted.begin(), sorted.end(),
                  [](const FocalView& a, const FocalView& b) { return a.focal < b.focal; });
        double total = 0.0;
        for (const FocalView& kept : sorted) {
            total += kept.weight;
        }
        double below = 0.0;
        for (const FocalView& kept : sorted) {
            below += kept.weight;
            if (below >= total * 0.5) {
                m_focal = kept.focal;
                break;
            }
        }
    }
    return true;
}

std::optional<double> FocalEstimator::Focal() const {
    return m_focal;
}

}  // namespace sheetlens
