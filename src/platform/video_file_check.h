#pragma once

// Whether a downloaded file opens as a video, asked before the file is cached under its video name: an
// error page served with status 200 would otherwise be "played" from the cache from then on.

#include <string>

#include "platform/result.h"

namespace sheetlens {

class VideoFileCheck {
  public:
    virtual ~VideoFileCheck() = default;
    // Ok when the local file at `path` opens as a video; otherwise an error that says why. Reads the
    // file, changes nothing.
    virtual Status Check(const std::string& path) = 0;
};

// Tells videos from other files by the container signatures of the formats players open (MP4, MOV and
// 3GP; Matroska and WebM; AVI; MPEG program and transport streams; FLV; Ogg). It judges the container
// only, not whether its streams decode: a cheap first gate before a probe by the player itself.
class SignatureVideoCheck final : public VideoFileCheck {
  public:
    Status Check(const std::string& path) override;
};

}  // namespace sheetlens
