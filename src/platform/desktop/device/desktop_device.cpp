/*
 * Answers questions about the Linux machine and hands links to the desktop's default handler. A
 * permission is not a stored grant here: camera and microphone count as granted when a probe can
 * open a matching device node at that moment. HasPermission, RequestPermission and
 * DescribePermissionDevice all rest on the same two probes, which are passed in and may be unset;
 * SystemProbes supplies the real ones. Links pass a filter before a helper process is started for
 * them.
 */
#include "platform/desktop/device/desktop_device.h"

#include "platform/mail_link.h"

#include <fcntl.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "platform/desktop/device/child_process.h"

namespace sheetlens {

namespace {

constexpr std::string_view kCameraPermission = "android.permission.CAMERA";
constexpr std::string_view kMicrophonePermission = "android.permission.RECORD_AUDIO";

// The first entry of `directory` whose name passes `matches` and that opens with `flags`.
template <class Match>
std::optional<std::filesystem::path> FirstDeviceThatOpens(const char* directory, Match matches, int flags) {
    std::error_code error;
    std::vector<std::filesystem::path> nodes;
    // A missing or unreadable directory sets `error` and yields an empty range, so the result is
    // nullopt.
    for (const auto& entry : std::filesystem::directory_iterator(directory, error)) {
        if (matches(entry.path().filename().string())) {
            nodes.push_back(entry.path());
        }
    }
    // Directory order is unspecified; sorting makes the choice repeatable. The order is by text,
    // so "video10" comes before "video2".
    std::sort(nodes.begin(), nodes.end());
    for (const auto& node : nodes) {
        // Opening is the test, as a node may exist but be busy or forbidden; the next one is then
        // tried. O_NONBLOCK keeps a busy sound device from holding up the call, and O_CLOEXEC
        // keeps the descriptor out of child processes.
        const int fd = ::open(node.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return node;
        }
    }
    return std::nullopt;
}

// The first line of a small system file, without its line end; empty when it cannot be read.
std::string FirstLine(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string Named(const std::filesystem::path& node, const std::string& name) {
    // Gives "/dev/video0 (Some Camera)", or the bare path when no name could be read.
    return name.empty() ? node.string() : node.string() + " (" + name + ")";
}

bool IsDesktop(RuntimePlatform identity) {
    return identity != RuntimePlatform::Android && identity != RuntimePlatform::IPhonePlayer;
}

}  // namespace

DesktopDevice::Probes DesktopDevice::SystemProbes() {
    return Probes{
        []() -> std::optional<std::string> {
            const auto node = FirstDeviceThatOpens(
                "/dev", [](const std::string& name) { return name.starts_with("video"); }, O_RDWR);
            if (!node) {
                return std::nullopt;
            }
            return Named(*node, FirstLine("/sys/class/video4linux/" + node->filename().string() + "/name"));
        },
        []() -> std::optional<std::string> {
            // ALSA names capture nodes pcmC<card>D<device>c.
            const auto node = FirstDeviceThatOpens(
                "/dev/snd",
                [](const std::string& name) { return name.starts_with("pcmC") && name.ends_with("c"); },
                O_RDONLY);
            if (!node) {
                return std::nullopt;
            }
            const std::string file = node->filename().string();
            // Cuts the card number from between "pcmC" and "D": in "pcmC10D0c" the D is at index
            // 6, so two characters from index 4 give "10" and the name comes from
            // /proc/asound/card10/id.
            const std::string card = file.substr(4, file.find('D') - 4);
            return Named(*node, FirstLine("/proc/asound/card" + card + "/id"));
        },
    };
}

bool DesktopDevice::HasPermission(std::string_view permission) const {
    if (permission == kCameraPermission) {
        // The probe runs anew on each call, so a device plugged in or taken by another program
        // since the last call changes the answer. An unset probe counts as not granted.
        return m_probes.camera && m_probes.camera().has_value();
    }
    if (permission == kMicrophonePermission) {
        return m_probes.microphone && m_probes.microphone().has_value();
    }
    return true;  // no other permission guards anything on a desktop
}

void DesktopDevice::RequestPermission(std::string_view permission) {
    // Nothing can be granted here; the request only explains why the device is missing. Every
    // other permission passes HasPermission, so past this point it is either the camera or the
    // microphone.
    if (HasPermission(permission) || !m_onNotice) {
        return;
    }
    const char* device = permission == kCameraPermission ? "camera" : "audio capture device";
    m_onNotice("Permission " + std::string(permission) + " is not granted: no " + device +
               " can be opened on this machine");
}

std::optional<std::string> DesktopDevice::DescribePermissionDevice(std::string_view permission) const {
    // When the device plays the part of a phone, the desktop's hardware and its command-line hints
    // are not mentioned.
    if (!IsDesktop(m_identity)) {
        return std::nullopt;
    }
    if (permission == kCameraPermission) {
        const auto camera = m_probes.camera ? m_probes.camera() : std::nullopt;
        return camera ? "Camera: " + *camera
                      : std::string(
                            "Camera: no video device opens on this machine; a video file "
                            "(--camera FILE) or the synthetic camera (--synthetic) can stand in");
    }
    if (permission == kMicrophonePermission) {
        const auto microphone = m_probes.microphone ? m_probes.microphone() : std::nullopt;
        return microphone ? "Microphone: " + *microphone
                          : std::string("Microphone: no audio capture device opens on this machine");
    }
    return std::nullopt;
}

std::string DesktopDevice::DeviceModel() const {
    utsname names{};
    // The hardware architecture, such as "x86_64", stands in for a model name.
    return uname(&names) == 0 ? std::string(names.machine) : "unknown";
}

std::string DesktopDevice::OperatingSystem() const {
    utsname names{};
    if (uname(&names) != 0) {
        return "Linux";
    }
    return std::string(names.sysname) + " " + names.release;
}

int DesktopDevice::SystemMemorySize() const {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || pageSize <= 0) {
        // Zero means the size is unknown.
        return 0;
    }
    // In MiB: 4194304 pages of 4096 bytes give 16384. The product is formed in long long, since
    // the byte count would overflow a 32-bit long.
    return static_cast<int>(static_cast<long long>(pages) * pageSize / (1024 * 1024));
}

bool DesktopUrlOpener::IsAllowed(std::string_view url) {
    return IsOpenableLink(url);
}

// True means that the handler was started, not that it could open the link; the call does not wait
// for it.
bool DesktopUrlOpener::Open(std::string_view url) {
    if (!IsAllowed(url)) {
        return false;
    }
    // Also here, for callers that did not filter: the handler would honour an attachment parameter.
    return StartReapedProcess({"xdg-open", FilterMailLink(url).url}).ok();
}

}  // namespace sheetlens
