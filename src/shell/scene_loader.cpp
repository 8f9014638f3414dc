/*
 * Both handlers start an asynchronous load and drop the returned handle.
 */
#include "shell/scene_loader.h"

namespace sheetlens {

void SceneLoader::OnClick() {
    log().Info("SceneLoading");
    engine().LoadSceneAsync(SceneName);
}

void LoadScene::Load() {
    engine().LoadSceneAsync(scene);
}

}  // namespace sheetlens
