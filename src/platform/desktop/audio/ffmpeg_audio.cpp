/*
 * Turns compressed sound held in memory into 48 kHz stereo clips and plays them through one SDL
 * output device. While decoding, FFmpeg reads the bytes through MemoryReader, the chosen stream's
 * packets go to the decoder, and Drain hands each decoded frame to the Resampler, which appends to
 * one sample vector. Two flushes end it, the decoder's and then the resampler's, or the tail of
 * the sound would be lost. Playback is separate: the mixer calls OpenOutput at a Play, and from
 * then on the device's thread pulls sound from the mixer.
 */
#include "platform/desktop/audio/ffmpeg_audio.h"

#include <SDL.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/channel_layout.h>
}

#include "platform/desktop/ffmpeg/av_error.h"
#include "platform/desktop/ffmpeg/av_handles.h"
#include "platform/desktop/ffmpeg/media_input.h"

namespace sheetlens {

namespace {

constexpr int kReadBufferSize = 16 * 1024;
// 1024 frames at 48 kHz: about 21 ms between callbacks.
constexpr Uint16 kDeviceBufferFrames = 1024;

Error DecodeError(std::string what) {
    return Error{"audio: " + std::move(what)};
}

// The downloaded bytes, read by FFmpeg through a custom AVIOContext.
struct MemoryReader {
    std::span<const std::uint8_t> bytes;
    // Never exceeds bytes.size(): Read advances by at most what is left and Seek refuses targets
    // outside the data. The unsigned subtraction in Read relies on this.
    std::size_t position = 0;

    static int Read(void* opaque, std::uint8_t* buffer, int size) {
        auto& self = *static_cast<MemoryReader*>(opaque);
        const std::size_t count = std::min(static_cast<std::size_t>(size), self.bytes.size() - self.position);
        // FFmpeg expects an explicit end-of-file code from a read callback, not a count of zero.
        if (count == 0) {
            return AVERROR_EOF;
        }
        std::memcpy(buffer, self.bytes.data() + self.position, count);
        self.position += count;
        return static_cast<int>(count);
    }

    static std::int64_t Seek(void* opaque, std::int64_t offset, int whence) {
        auto& self = *static_cast<MemoryReader*>(opaque);
        const auto size = static_cast<std::int64_t>(self.bytes.size());
        std::int64_t target = 0;
        // AVSEEK_FORCE is only a flag added to the mode, so it is masked off before the modes are
        // compared.
        switch (whence & ~AVSEEK_FORCE) {
            // A question about the total length, not a move: the position stays as it is.
            case AVSEEK_SIZE:
                return size;
            case SEEK_SET:
                target = offset;
                break;
            case SEEK_CUR:
                target = static_cast<std::int64_t>(self.position) + offset;
                break;
            case SEEK_END:
                target = size + offset;
                break;
            default:
                return AVERROR(EINVAL);
        }
        // The end itself is a valid target, where the next Read reports end of file. With 1000
        // bytes, SEEK_END with -128 lands on 872, while SEEK_END with 1 is refused and leaves the
        // position alone.
        if (target < 0 || target > size) {
            return AVERROR(EINVAL);
        }
        self.position = static_cast<std::size_t>(target);
        return target;
    }
};

// Converts decoded frames of any layout, sample format and rate into the mix format. Rebuilt when the
// stream's format changes midway (chained Ogg streams can do that).
class Resampler {
  public:
    Status Convert(const AVFrame& frame, std::vector<std::int16_t>& out) {
        if (!m_swr || frame.format != m_format || frame.sample_rate != m_rate ||
            av_channel_layout_compare(&frame.ch_layout, &m_layout) != 0) {
            // The old converter may still hold samples it needed for interpolation. They come out
            // before it is replaced, so they land ahead of the new format's sound.
            Flush(out);
            if (Status status = Rebuild(frame); !status) {
                return status;
            }
        }
        return Run(frame.extended_data, frame.nb_samples, out);
    }

    // Null input asks the converter for what it has buffered. Does nothing before the first frame
    // has built a converter.
    void Flush(std::vector<std::int16_t>& out) {
        if (m_swr) {
            (void)Run(nullptr, 0, out);
        }
    }

    ~Resampler() { av_channel_layout_uninit(&m_layout); }

  private:
    Status Rebuild(const AVFrame& frame) {
        m_swr.reset();
        av_channel_layout_uninit(&m_layout);
        if (frame.ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || frame.ch_layout.nb_channels <= 0) {
            // A stream may give only a channel count, or none. The converter needs a real layout,
            // so the usual one for that count is assumed: 2 becomes stereo, and 0 is treated as
            // mono.
            av_channel_layout_default(&m_layout, std::max(frame.ch_layout.nb_channels, 1));
        } else if (int code = av_channel_layout_copy(&m_layout, &frame.ch_layout); code < 0) {
            return DecodeError("channel layout: " + AvErrorText(code));
        }
        AVChannelLayout stereo{};
        av_channel_layout_default(&stereo, kMixChannels);
        SwrContext* swr = nullptr;
        int code =
            swr_alloc_set_opts2(&swr, &stereo, AV_SAMPLE_FMT_S16, kMixRate, &m_layout,
                                static_cast<AVSampleFormat>(frame.format), frame.sample_rate, 0, nullptr);
        av_channel_layout_uninit(&stereo);
        // Owned before the result is checked, so a context that fails to initialise is freed by
        // the reset below.
        m_swr.reset(swr);
        if (code >= 0) {
            code = swr_init(swr);
        }
        if (code < 0) {
            m_swr.reset();
            return DecodeError("cannot convert " + std::to_string(frame.sample_rate) +
                               " Hz audio: " + AvErrorText(code));
        }
        // Compared against the frame's own layout, not the defaulted one, so an unspecified layout does
        // not rebuild at every frame.
        av_channel_layout_uninit(&m_layout);
        (void)av_channel_layout_copy(&m_layout, &frame.ch_layout);
        m_format = frame.format;
        m_rate = frame.sample_rate;
        return Status::Ok();
    }

    Status Run(std::uint8_t* const* input, int inputFrames, std::vector<std::int16_t>& out) {
        // An upper bound that includes samples still buffered from earlier calls. For example,
        // 1152 frames at 44.1 kHz become about 1254 at 48 kHz, and the bound is at least that.
        const int capacity = swr_get_out_samples(m_swr.get(), inputFrames);
        if (capacity <= 0) {
            return Status::Ok();
        }
        // Earlier sound stays in front. The vector grows by the bound, is filled from here, then
        // shrinks to what was really written; on a failed conversion it returns to its former
        // length.
        const std::size_t start = out.size();
        out.resize(start + static_cast<std::size_t>(capacity) * kMixChannels);
        auto* target = reinterpret_cast<std::uint8_t*>(out.data() + start);
        const int converted =
            swr_convert(m_swr.get(), &target, capacity, const_cast<const std::uint8_t**>(input), inputFrames);
        out.resize(start + static_cast<std::size_t>(std::max(converted, 0)) * kMixChannels);
        if (converted < 0) {
            return DecodeError("conversion failed: " + AvErrorText(converted));
        }
        return Status::Ok();
    }

    SwrContextPtr m_swr;
    AVChannelLayout m_layout{};
    int m_format = -1;
    int m_rate = 0;
};

// Receives every frame the decoder has ready and appends it in the mix format.
Status Drain(AVCodecContext& codec, AVFrame& frame, Resampler& resampler, std::vector<std::int16_t>& out) {
    while (true) {
        const int code = avcodec_receive_frame(&codec, &frame);
        // EAGAIN means the decoder wants another packet, and EOF that it has been drained after
        // the final null packet. Both are the normal way out.
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF) {
            return Status::Ok();
        }
        if (code < 0) {
            return DecodeError("decoding failed: " + AvErrorText(code));
        }
        Status status = resampler.Convert(frame, out);
        // Released before the status is looked at, so the frame is empty again on the failing path
        // as well.
        av_frame_unref(&frame);
        if (!status) {
            return status;
        }
    }
}

}  // namespace

Result<std::shared_ptr<const PcmAudioClip>> DecodePcmAudio(std::span<const std::uint8_t> bytes) {
    return DecodePcmAudioTrack(bytes, kAllowedAudioFormats);
}

Result<std::shared_ptr<const PcmAudioClip>> DecodePcmAudioTrack(std::span<const std::uint8_t> bytes,
                                                                const char* allowedFormats) {
    if (bytes.empty()) {
        return DecodeError("no data");
    }
    MemoryReader reader{bytes};
    // FFmpeg may free or reallocate this buffer itself, so it has to come from av_malloc rather
    // than from new or a vector.
    auto* readBuffer = static_cast<std::uint8_t*>(av_malloc(kReadBufferSize));
    if (readBuffer == nullptr) {
        return DecodeError("out of memory");
    }
    AVIOContext* rawIo = avio_alloc_context(readBuffer, kReadBufferSize, 0, &reader, &MemoryReader::Read,
                                            nullptr, &MemoryReader::Seek);
    if (rawIo == nullptr) {
        // No context took the buffer over, so it is still ours to free.
        av_free(readBuffer);
        return DecodeError("out of memory");
    }
    AvIoContextPtr io(rawIo);

    MediaInputOptions options;
    options.reader = io.get();
    options.formats = allowedFormats;
    MediaInput input = OpenMediaInput(options);
    if (input.outOfMemory) {
        return DecodeError("out of memory");
    }
    if (!input.format) {
        return DecodeError(std::string("not a stream of the formats ") + allowedFormats + " (" +
                           AvErrorText(input.error) + ")");
    }
    // Declared after reader and io, hence destroyed before them: the demuxer reads through both
    // for as long as it lives.
    AvFormatContextPtr format = std::move(input.format);

    if (int code = avformat_find_stream_info(format.get(), nullptr); code < 0) {
        return DecodeError("unreadable stream: " + AvErrorText(code));
    }
    const AVCodec* decoder = nullptr;
    // FFmpeg ranks the audio streams itself and also returns a decoder for the one it picks.
    // Packets of other streams are read and dropped in the loop below.
    const int streamIndex = av_find_best_stream(format.get(), AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (streamIndex < 0 || decoder == nullptr) {
        return DecodeError(streamIndex == AVERROR_DECODER_NOT_FOUND ? "no decoder for the audio stream"
                                                                    : "no audio stream");
    }
    AvCodecContextPtr codec(avcodec_alloc_context3(decoder));
    if (!codec) {
        return DecodeError("out of memory");
    }
    if (int code = avcodec_parameters_to_context(codec.get(), format->streams[streamIndex]->codecpar);
        code < 0) {
        return DecodeError("bad stream parameters: " + AvErrorText(code));
    }
    if (int code = avcodec_open2(codec.get(), decoder, nullptr); code < 0) {
        return DecodeError(std::string("cannot open the ") + decoder->name +
                           " decoder: " + AvErrorText(code));
    }

    AvPacketPtr packet(av_packet_alloc());
    AvFramePtr frame(av_frame_alloc());
    if (!packet || !frame) {
        return DecodeError("out of memory");
    }
    Resampler resampler;
    std::vector<std::int16_t> samples;
    // End of file and a read error both end the loop, so a file cut short still yields the sound
    // decoded up to that point.
    while (av_read_frame(format.get(), packet.get()) >= 0) {
        if (packet->stream_index == streamIndex) {
            // A damaged packet is skipped, as players do; the rest of the stream still plays.
            const int code = avcodec_send_packet(codec.get(), packet.get());
            if (code < 0 && code != AVERROR_INVALIDDATA) {
                av_packet_unref(packet.get());
                return DecodeError("decoding failed: " + AvErrorText(code));
            }
        }
        av_packet_unref(packet.get());
        // Emptying the decoder after each packet keeps room for the next one, so
        // avcodec_send_packet does not answer EAGAIN. After another stream's packet this finds
        // nothing and returns at once.
        if (Status status = Drain(*codec, *frame, resampler, samples); !status) {
            return Error{status.error()};
        }
    }
    (void)avcodec_send_packet(codec.get(), nullptr);
    // The null packet above puts the decoder into draining mode, and this collects the frames it
    // was holding back.
    if (Status status = Drain(*codec, *frame, resampler, samples); !status) {
        return Error{status.error()};
    }
    // Must follow the last Drain, since those frames also pass through the resampler.
    resampler.Flush(samples);
    // One frame is two samples, one per channel; with fewer there is nothing to play.
    if (samples.size() < kMixChannels) {
        return DecodeError("no samples decoded");
    }
    return std::make_shared<const PcmAudioClip>(std::move(samples));
}

// The callback captures this before the other members exist, which works because the mixer calls
// it only at a Play. The class cannot be copied, so the pointer stays valid.
FfmpegAudio::FfmpegAudio() : m_mixer([this] { OpenOutput(); }) {}

FfmpegAudio::~FfmpegAudio() {
    // Closing waits for a running callback to return, so the mixer is not touched afterwards.
    if (m_device != 0) {
        SDL_CloseAudioDevice(m_device);
    }
}

Result<std::shared_ptr<const AudioClip>> FfmpegAudio::DecodeClip(std::span<const std::uint8_t> bytes) {
    auto clip = DecodePcmAudio(bytes);
    if (!clip) {
        return Error{clip.error()};
    }
    return std::shared_ptr<const AudioClip>(std::move(clip).value());
}

std::unique_ptr<AudioSource> FfmpegAudio::CreateSource() {
    return m_mixer.CreateSource();
}

void FfmpegAudio::OpenOutput() {
    if (m_outputTried) {
        return;
    }
    // Set before trying, so the outcome is final: a machine without a working output does not pay
    // for a new attempt at each Play.
    m_outputTried = true;
    if (TryOpenOutput()) {
        return;
    }
    // Kept because the second attempt overwrites m_outputError. If the dummy driver opens, the
    // error is cleared and only the driver name shows that the fallback is in use.
    std::string firstError = m_outputError;
    // The hint outranks SDL_AUDIODRIVER only with override priority; it is reset at once so that no
    // later user of SDL inherits it.
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, "dummy", SDL_HINT_OVERRIDE);
    const bool opened = TryOpenOutput();
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    if (!opened) {
        m_outputError = firstError + "; dummy output: " + m_outputError;
    }
}

bool FfmpegAudio::TryOpenOutput() {
    if (!m_audio.Acquire()) {
        m_outputError = SDL_GetError();
        return false;
    }
    SDL_AudioSpec wanted{};
    wanted.freq = kMixRate;
    wanted.format = AUDIO_F32SYS;
    wanted.channels = kMixChannels;
    wanted.samples = kDeviceBufferFrames;
    wanted.userdata = &m_mixer;
    // SDL's audio thread. The byte count is a whole number of stereo float frames in the format asked
    // for: with no changes allowed, SDL converts to whatever the hardware takes.
    wanted.callback = [](void* userdata, Uint8* stream, int length) {
        auto* mixer = static_cast<AudioMixer*>(userdata);
        // The length is in bytes while Mix counts floats: 1024 stereo frames arrive as 8192 bytes
        // and become 2048 floats.
        mixer->Mix(
            std::span(reinterpret_cast<float*>(stream), static_cast<std::size_t>(length) / sizeof(float)));
    };
    SDL_AudioSpec obtained{};
    const SDL_AudioDeviceID device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (device == 0) {
        m_outputError = SDL_GetError();
        // SDL chooses its driver when the audio subsystem starts, so the hold is given back before
        // another driver is tried.
        m_audio.Release();
        return false;
    }
    m_device = device;
    const char* driver = SDL_GetCurrentAudioDriver();
    m_driver = driver != nullptr ? driver : "";
    m_outputError.clear();
    // SDL opens devices paused; the callback starts running only from here.
    SDL_PauseAudioDevice(m_device, 0);
    return true;
}

}  // namespace sheetlens
