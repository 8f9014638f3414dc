#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/device.h"
#include "platform/headless/unexpected_call_log.h"

namespace sheetlens {

// A device whose answers a test sets and whose settings it reads back. Permissions must be scripted:
// asking about one that was not is noted as unexpected (and reads as not granted), which catches a
// misspelt permission name. Requests are recorded and change nothing.
class SimDevice final : public Device {
  public:
    explicit SimDevice(RuntimePlatform platform = RuntimePlatform::Android) : m_platform(platform) {}

    // ---- Script ----
    void SetPlatform(RuntimePlatform platform) { m_platform = platform; }
    void SetPermission(std::string permission, bool granted) {
        m_permissions.insert_or_assign(std::move(permission), granted);
    }
    void SetOrientation(DeviceOrientation orientation) { m_orientation = orientation; }
    void SetDeviceModel(std::string model) { m_model = std::move(model); }
    void SetOperatingSystem(std::string system) { m_operatingSystem = std::move(system); }
    void SetSystemMemorySize(int megabytes) { m_memory = megabytes; }
    void SetUnexpectedCallHook(UnexpectedCallLog::Hook hook) { m_unexpected.SetHook(std::move(hook)); }
    // A desktop's answer for the permission; none (the default) makes it one that is asked for.
    void SetPermissionDevice(std::string permission, std::string line) {
        m_permissionDevices.insert_or_assign(std::move(permission), std::move(line));
    }
    void SetScreenIsWindow(bool window) override { m_window = window; }

    // ---- Device ----
    RuntimePlatform CurrentPlatform() const override { return m_platform; }
    bool HasPermission(std::string_view permission) const override {
        auto found = m_permissions.find(permission);
        if (found == m_permissions.end()) {
            m_unexpected.Record("HasPermission of an unscripted permission: " + std::string(permission));
            return false;
        }
        return found->second;
    }
    void RequestPermission(std::string_view permission) override {
        m_permissionRequests.emplace_back(permission);
    }
    std::optional<std::string> DescribePermissionDevice(std::string_view permission) const override {
        auto found = m_permissionDevices.find(permission);
        return found != m_permissionDevices.end() ? std::optional<std::string>(found->second) : std::nullopt;
    }
    bool ScreenIsWindow() const override { return m_window; }
    void SetScreenOrientation(ScreenOrientation orientation) override { m_screenOrientation = orientation; }
    void SetSleepTimeout(int seconds) override { m_sleepTimeout = seconds; }
    DeviceOrientation Orientation() const override { return m_orientation; }
    void SetCameraForceIntoRenderTexture(bool on) override { m_forceIntoRenderTexture = on; }
    std::string DeviceModel() const override { return m_model; }
    std::string OperatingSystem() const override { return m_operatingSystem; }
    int SystemMemorySize() const override { return m_memory; }

    // ---- Recorded ----
    const std::vector<std::string>& PermissionRequests() const { return m_permissionRequests; }
    // None until the app sets one.
    std::optional<ScreenOrientation> LockedOrientation() const override { return m_screenOrientation; }
    std::optional<int> SleepTimeout() const { return m_sleepTimeout; }
    bool ForceIntoRenderTexture() const { return m_forceIntoRenderTexture; }
    std::vector<std::string> UnexpectedCalls() const { return m_unexpected.Calls(); }

  private:
    RuntimePlatform m_platform;
    std::map<std::string, bool, std::less<>> m_permissions;
    std::map<std::string, std::string, std::less<>> m_permissionDevices;
    bool m_window = false;
    DeviceOrientation m_orientation = DeviceOrientation::Portrait;
    std::string m_model = "Sim Device";
    std::string m_operatingSystem = "Sim OS 1.0";
    int m_memory = 4096;

    std::vector<std::string> m_permissionRequests;
    std::optional<ScreenOrientation> m_screenOrientation;
    // Empty means that no timeout was set, which keeps that case apart from a timeout of 0.
    std::optional<int> m_sleepTimeout;
    bool m_forceIntoRenderTexture = false;
    // Mutable because HasPermission is const and still has to record.
    mutable UnexpectedCallLog m_unexpected;
};

// Records every URL handed to it; takes them all unless told to refuse.
class SimUrlOpener final : public UrlOpener {
  public:
    void SetAccepts(bool accepts) { m_accepts = accepts; }

    // The URL is stored whatever the answer, so refused ones show up in OpenedUrls too.
    bool Open(std::string_view url) override {
        m_opened.emplace_back(url);
        return m_accepts;
    }

    const std::vector<std::string>& OpenedUrls() const { return m_opened; }

  private:
    bool m_accepts = true;
    std::vector<std::string> m_opened;
};

}  // namespace sheetlens
