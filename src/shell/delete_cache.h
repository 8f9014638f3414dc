#pragma once

// Empties the preference store when its scene starts. Cached files stay, but with no row versions and
// no fetched categories recorded, the next fetch treats every cached row as outdated and deletes its
// files: this is a reset, to be run on purpose, never from a scene that runs at every start.

#include "engine/engine.h"

namespace sheetlens {

class DeleteCache final : public ComponentOf<DeleteCache> {
  public:
    bool Delete = true;  // always true; not a designer setting

  protected:
    void Start() override;
};

}  // namespace sheetlens
