#include "shell/loading.h"

namespace sheetlens::Vexlor {

void Loading::Start() {
    StartTask(LoadAsync());
}

FrameTask Loading::LoadAsync() {
    m_load = engine().LoadSceneAsync(nextScene);
    const std::shared_ptr<SceneLoad> load = m_load;
    for (;;) {
        if (load->isDone()) {
            // A load that failed (its error line is logged) leaves the bar short of full: a full bar
            // would tell the user the scene is coming.
            if (!load->failed()) {
                if (_loadingImage != nullptr) {
                    _loadingImage->fillAmount = 1;
                }
                load->allowSceneActivation = true;
            }
            co_return;
        }
        if (_loadingImage != nullptr) {
            _loadingImage->fillAmount = load->progress();
        }
        co_await NextFrame();
    }
}

}  // namespace sheetlens::Vexlor
