/*
 * Classifies a file by its first 16 bytes and its length, without parsing further. Check collects
 * both and hands them to IsVideoContainer, which compares signatures at fixed offsets through At.
 * A file starting with 0x47 needs one more read, because a single matching byte is weak evidence.
 */
#include "platform/video_file_check.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string_view>

namespace sheetlens {
namespace {

using Head = std::array<std::uint8_t, 16>;

// The length test runs first, so memcmp stays inside the array: "AVI " at offset 8 needs 12 bytes,
// and 16 are there.
bool At(const Head& head, std::size_t offset, std::string_view bytes) {
    return offset + bytes.size() <= head.size() &&
           std::memcmp(head.data() + offset, bytes.data(), bytes.size()) == 0;
}

bool IsVideoContainer(const Head& head, std::size_t size) {
    // The deepest signature ends at byte 12, so anything shorter is refused.
    if (size < 12) {
        return false;
    }
    // ISO base media boxes that may open the file.
    for (std::string_view box : {"ftyp", "moov", "mdat", "free", "wide", "skip"}) {
        if (At(head, 4, box)) {
            return true;
        }
    }
    // The program stream signature needs its explicit length of 4, since a plain literal would end
    // at its first zero byte. The 189 is offset 188 plus one byte.
    return At(head, 0, "\x1A\x45\xDF\xA3") ||                       // Matroska, WebM
           (At(head, 0, "RIFF") && At(head, 8, "AVI ")) ||          // AVI
           At(head, 0, std::string_view("\x00\x00\x01\xBA", 4)) ||  // MPEG program stream
           (head[0] == 0x47 && size >= 189) ||                      // MPEG transport stream (checked below)
           At(head, 0, "FLV") || At(head, 0, "OggS");
}

}  // namespace

Status SignatureVideoCheck::Check(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return Error{"cannot read " + path};
    }
    Head head{};
    in.read(reinterpret_cast<char*>(head.data()), head.size());
    const auto read = static_cast<std::size_t>(in.gcount());
    // A file shorter than 16 bytes leaves the stream in a failed state, which would make the
    // following seek fail.
    in.clear();
    in.seekg(0, std::ios::end);
    const auto size = static_cast<std::size_t>(in.tellg());
    if (!IsVideoContainer(head, read == head.size() ? size : read)) {
        return Error{"not a video container"};
    }
    if (head[0] == 0x47 && !At(head, 4, "ftyp")) {
        // A transport stream repeats its sync byte every 188 bytes.
        char next = 0;
        in.seekg(188);
        in.read(&next, 1);
        if (static_cast<std::uint8_t>(next) != 0x47) {
            return Error{"not a video container"};
        }
    }
    return {};
}

}  // namespace sheetlens
