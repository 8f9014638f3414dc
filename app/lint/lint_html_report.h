#pragma once

// The catalog checker's report as one self-contained web page (pictures inline as data: URIs): a
// summary, the marker pairs the camera confuses side by side, then per marker row its picture with its
// trackability score, the heat map of its features, previews of its content and its findings.

#include <iosfwd>

#include "lint/catalog_lint.h"
#include "platform/picture_codec.h"

namespace sheetlens {

// The side content previews are kept at (pictures, video frames, model drawings); the page shows
// video frames and model drawings at this size.
inline constexpr int kContentPreviewSide = 256;

void WriteHtmlReport(const LintOutcome& outcome, const PictureCodec& codec, std::ostream& out);

// `picture` scaled down (area-averaged) to at most `maxSide` on a side; as it is when smaller.
Image Thumbnail(const Image& picture, int maxSide);

}  // namespace sheetlens
