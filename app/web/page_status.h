#pragma once

// What the page and browser tests read of the viewer, in `window.sheetlens` (index.html makes it):
//   ready    true once the session runs on the canvas
//   failed   null, or the sentence the page shows when the viewer cannot run at all
//   scene    the name of the scene shown ("Loading", "Main", ...)
//   frames   frames drawn so far
//   log      the debug log, {level: "I" | "E", text} each, the latest 2000
// Read-only for the page: the viewer writes it, nothing reads it back.

#include <cstdint>
#include <string>

#include "engine/log.h"

namespace sheetlens {

void TellPageReady();
void TellPageFailure(const std::string& sentence);
void TellPageScene(const std::string& scene);
void TellPageFrame(std::uint64_t frames);
void TellPageLog(const LogLine& line);

class PageLogSink final : public LogSink {
  public:
    void Write(const LogLine& line) override { TellPageLog(line); }
};

}  // namespace sheetlens
