/*
 * Plays a row's audio from a cached file or a download, and stores a download once it has proved
 * playable. getMusic either starts PreloadMusic or keeps the link for a video, with `music`
 * marking that a link is kept. Both branches of PreloadMusic hand their bytes to PlayFrom, which
 * decodes them, sets the volume and starts the source. The clip on the source doubles as state:
 * while one is set getMusic loads nothing, so unloadMusic has to clear it before the next row.
 * Start must run first, because it provides the source and the cache directory.
 */
#include "presentation/manage_music.h"

#include <memory>
#include <string_view>
#include <utility>

#include "catalog/internet_connection.h"
#include "content_cache/manage_loaders.h"
#include "platform/downloads.h"
#include "platform/files.h"
#include "platform/storage_layout.h"
#include "presentation/audio_source_component.h"
#include "presentation/parse_data.h"
#include "presentation/progress_poll.h"

namespace sheetlens {

void manageMusic::Start() {
    parseData = FindObjectOfType<sheetlens::parseData>();
    manageLoaders = FindObjectOfType<sheetlens::manageLoaders>();
    InternetConnection = FindObjectOfType<sheetlens::InternetConnection>();
    source = GetComponent<AudioSourceComponent>();
    if (source == nullptr) {
        source = &gameObject().AddComponent<AudioSourceComponent>();
    }
    DeviceDataPath = ChooseDataDirectory(platform());
}

void manageMusic::getMusic(const std::string& musicURL) {
    log().Info("Get Music...");
    if (parseData == nullptr || parseData->dataList.audio.url.empty()) {
        return;
    }
    // With a video in the row, the first call only keeps the link. A further call finds `music`
    // already on, passes this test and goes on to load the audio.
    if (!parseData->dataList.video.url.empty() && !music) {
        MusicURL = musicURL;
        music = true;
        return;
    }
    if (manageLoaders != nullptr) {
        manageLoaders->TurnOnTriangleLoader(true);
    }
    std::string link = musicURL;
    // An empty argument stands for the kept link; in that case the indicator turned on just above
    // goes off again.
    if (link.empty()) {
        link = MusicURL;
        if (manageLoaders != nullptr) {
            manageLoaders->TurnOnTriangleLoader(false);
        }
    }
    // A source that already holds a clip is not loaded again, so a repeated call only refreshes
    // the volume.
    if (source != nullptr && !source->clip()) {
        StartTask(PreloadMusic(std::move(link)));
    }
    ApplyRowVolume();
}

FrameTask manageMusic::PreloadMusic(std::string musicURL) {
    showMusicName = SplitAtSlashes(musicURL);
    musicName = showMusicName.back();
    // The one naming function of the cache, so the preloading's version check removes this file too;
    // a link whose last piece cannot be a file name gets a stable name derived from the whole link.
    MusicFileName = AudioCacheName(musicURL);
    checkFileCachePath = CachePath(DeviceDataPath, MusicFileName);
    log().Info("Check Cache Path: " + checkFileCachePath);

    if (platform().files->Exists(checkFileCachePath)) {
        log().Info("LOAD Audio from CACHE: " + checkFileCachePath);
        // The cached file is read through the download service by a file URL, so progress display
        // and PlayFrom work the same way for both branches.
        const std::unique_ptr<Download> download =
            platform().downloads->Start(FileUrl(checkFileCachePath), DownloadKind::Audio);
        co_await ShowContentProgress(*download, manageLoaders);
        // A cached file is trusted: it is played without testing the download.
        const bool playing = PlayFrom(*download, checkFileCachePath);
        if (manageLoaders != nullptr) {
            manageLoaders->TurnOnTriangleLoader(false);
        }
        if (playing) {
            log().Info("Audio Loaded from CACHE. Playing: file://" + checkFileCachePath);
        }
        co_return;
    }

    log().Info("DOWNLOAD Audio from SERVER: " + musicURL);
    // Links come from the sheet: only remote files are fetched, never local ones.
    if (!IsRemoteContentUrl(musicURL)) {
        log().Error("Audio link refused, only http and https are fetched: {}", musicURL);
        FailDownload("link refused");
        co_return;
    }
    const std::unique_ptr<Download> download = platform().downloads->Start(musicURL, DownloadKind::Audio);
    co_await ShowContentProgress(*download, manageLoaders);
    if (download->Failed()) {
        FailDownload(download->ErrorText());
        co_return;
    }
    // Playing comes before saving because decoding is the test of whether the bytes are worth
    // storing. PlayFrom only reads the download, so its body is still there for the write below.
    const bool playing = PlayFrom(*download, musicURL);
    if (manageLoaders != nullptr) {
        manageLoaders->TurnOnTriangleLoader(false);
    }
    if (!playing) {
        // Bytes that do not decode (an error page served as a success) would be trusted for good.
        co_return;
    }
    log().Info("Audio Downloaded from Server.  Playing: " + MusicFileName);
    const Status saved = platform().files->WriteBytes(checkFileCachePath, download->Body());
    // A failed save is only logged; the clip has been decoded and started by then and does not
    // depend on the file.
    if (!saved) {
        log().Error("Audio could not be saved: {} ({})", checkFileCachePath, saved.error());
        co_return;
    }
    log().Info("Audio File Saved to Cache." + checkFileCachePath);
}

void manageMusic::unloadMusic() {
    // Stopping the tasks first keeps a running load from setting and playing a clip after the
    // source has been cleared.
    StopAllTasks();
    log().Info("Pause Music");
    if (source != nullptr) {
        source->Stop();
        source->SetClip(nullptr);
    }
    // Switched off so that the next row with a video keeps its own link instead of passing the
    // deferral test in getMusic.
    music = false;
    if (manageLoaders != nullptr) {
        manageLoaders->TurnOnTriangleLoader(false);
    }
}

bool manageMusic::PlayFrom(const Download& download, const std::string& origin) {
    if (!platform().audio || source == nullptr) {
        log().Error("Audio could not be played: {} (no audio service)", origin);
        return false;
    }
    // Callers check for a failed download themselves where they need to; here, bytes that do not
    // decode are the only sign of bad content.
    auto clip = platform().audio->DecodeClip(download.Body());
    if (!clip) {
        log().Error("Audio could not be decoded: {} ({})", origin, clip.error());
        return false;
    }
    source->SetClip(std::move(*clip));
    // The volume is set before Play, so the clip does not start at the previous row's level.
    ApplyRowVolume();
    source->Play();
    return true;
}

void manageMusic::ApplyRowVolume() {
    // Without parse data the volume is 0, which is silence. Otherwise 150 becomes 100, -5 becomes
    // 0 and 40 stays 40.
    const float rowVolume = parseData != nullptr ? parseData->dataList.audio.volume : 0.0F;
    // Written so that a NaN reads as silence.
    volume = rowVolume > 100.0F ? 100.0F : (rowVolume > 0.0F ? rowVolume : 0.0F);
    if (source != nullptr) {
        source->SetVolume(volume);
    }
}

void manageMusic::FailDownload(const std::string& errorText) {
    // The panel is optional, so the peer and its panel are both tested; the error line is written
    // either way.
    if (InternetConnection != nullptr && InternetConnection->RepeatDownload != nullptr) {
        InternetConnection->RepeatDownload->SetActive(true);
    }
    log().Error("WWW download had an error/ check internet connection" + errorText);
}

}  // namespace sheetlens
