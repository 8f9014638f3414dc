#pragma once

// Script steps that show content without a camera.
//
//   dispatch-json TEXT   hands TEXT, a JSON content description, to content dispatch (parseMetadata)
//   dispatch-row NAME    dispatches the Metadata of the generated target NAME (the target's name,
//                        "poster", or its picture's file name, "poster.jpg") as its recognition would;
//                        frames pass until that target exists, at most kWaitLimitSeconds
//   expect-texture NAME  the texture view or image view of the object NAME shows a picture
//
// None advances a frame once it has dispatched; wait-... steps follow the content.

#include "script.h"

namespace sheetlens {

void AddDispatchVerbs(ScriptRunner& runner);

}  // namespace sheetlens
