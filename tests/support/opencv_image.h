#pragma once

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/image.h"

namespace sheetlens::testing {

// An OpenCV picture (BGR or gray, 8 bits a channel) as the engine's RGBA image.
inline Image ImageFromMat(const cv::Mat& picture) {
    Image image;
    image.width = picture.cols;
    image.height = picture.rows;
    image.pixels.resize(picture.total() * 4);
    cv::Mat view(picture.rows, picture.cols, CV_8UC4, image.pixels.data());
    cv::cvtColor(picture, view, picture.channels() == 1 ? cv::COLOR_GRAY2RGBA : cv::COLOR_BGR2RGBA);
    return image;
}

}  // namespace sheetlens::testing
