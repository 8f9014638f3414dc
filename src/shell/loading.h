#pragma once

// The loading scene's component: loads the next scene in the background and shows how far it got.

#include <string>

#include "engine/engine.h"
#include "engine/ui.h"

namespace sheetlens::Vexlor {

class Loading final : public ComponentOf<Loading> {
  public:
    // ---- Designer settings ----
    std::string nextScene = "DAVuvad";
    ImageView* _loadingImage = nullptr;  // its fill amount is the progress

    // The load this component started, once set-up has run.
    const std::shared_ptr<SceneLoad>& load() const { return m_load; }

  protected:
    void Start() override;
    void RemapReferences(const CloneMap& map) override { map.Remap(_loadingImage); }

  private:
    FrameTask LoadAsync();

    std::shared_ptr<SceneLoad> m_load;
};

}  // namespace sheetlens::Vexlor
