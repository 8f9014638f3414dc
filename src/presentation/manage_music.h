#pragma once

// The audio presenter: plays a marker's audio through the audio source on its own scene object.
//
// getMusic plays at once when the marker has no video: PreloadMusic takes the file from the content
// cache or downloads it (and stores the download), then plays it. When the marker has a video the
// link is only remembered (`music` on) and the video's cache step runs PreloadMusic itself, as a task
// of the video presenter, once the video file is ready, so that the audio starts just before the video.
// Either way the clip plays at the row's volume. unloadMusic stops the sound and this presenter's
// tasks; a PreloadMusic run by the video presenter is stopped by unloadVideo.

#include <string>
#include <vector>

#include "engine/engine.h"

namespace sheetlens {

class AudioSourceComponent;
class Download;
class InternetConnection;
class manageLoaders;
class parseData;

class manageMusic final : public ComponentOf<manageMusic> {
  public:
    // ---- Peers, found at set-up ----
    sheetlens::manageLoaders* manageLoaders = nullptr;
    sheetlens::parseData* parseData = nullptr;
    sheetlens::InternetConnection* InternetConnection = nullptr;
    // The audio source of this presenter's object; one is added at set-up when the scene gave none.
    AudioSourceComponent* source = nullptr;

    // ---- State ----
    float volume = 0;
    // Designer setting for its starting value; the link a video defers.
    std::string MusicURL;
    bool music = false;
    std::string DeviceDataPath;
    std::vector<std::string> showMusicName;
    std::string musicName;
    std::string MusicFileName;
    std::string checkFileCachePath;

    // ---- Operations ----
    // Called by dispatch when the row has audio, after getVideo. Plays at once or defers to the video.
    void getMusic(const std::string& musicURL);
    // Loads the audio from the cache or downloads and stores it, then plays it at the row's volume.
    // A task of this presenter when started by getMusic; the video presenter awaits it inside its own
    // cache step. A failed download shows the retry panel, stores nothing and leaves the busy
    // indicator on.
    FrameTask PreloadMusic(std::string musicURL);
    // Stops the sound and this presenter's tasks; harmless when nothing plays.
    void unloadMusic();

  protected:
    void Start() override;

  private:
    // Decodes the finished download into the source's clip and plays it at the row's volume; false,
    // with an error line naming `origin`, when nothing could be played.
    bool PlayFrom(const Download& download, const std::string& origin);
    // The row's volume clamped to 0..100, handed to the source (which plays anything above 1 at full).
    void ApplyRowVolume();
    void FailDownload(const std::string& errorText);
};

}  // namespace sheetlens
