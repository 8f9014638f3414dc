// The device set-up components, each in a scene of its own on a sim device.

#include <gtest/gtest.h>

#include "engine/camera.h"
#include "engine/math.h"
#include "shell/delete_cache.h"
#include "shell/device_info_sender_anal.h"
#include "shell/force_into_render_texture.h"
#include "shell/permissions.h"
#include "shell/rotate_icon.h"
#include "shell/screen.h"
#include "shell/string_variable.h"
#include "shell_scene.h"

namespace sheetlens {
namespace {

// Runs each set-up component on a simulated device and checks what it leaves behind: permission
// requests, the orientation lock, the sleep timeout, preference keys, camera flags and log lines.
// Most tests go through StartWith, which loads a one-object scene, steps the engine and hands back
// the component. They share the fixture's engine, device, preferences and log, so what one scene
// leaves there is still visible after the next scene loads within the same test. The permission
// request test instead builds a fresh platform and engine for each case.
class DeviceSetupTest : public testing::ShellTest {
  protected:
    // Starts a scene of one object carrying `C`.
    template <class C>
    C& StartWith() {
        // Tests call this repeatedly with different components under the same scene name, so they
        // rely on the newest registration being the one that loads.
        engine.RegisterScene("Setup", [](Engine& e) { e.CreateObject("Setup").AddComponent<C>(); });
        engine.LoadScene("Setup");
        Step();
        // The reference points into the loaded scene, so finish with it before calling StartWith
        // again.
        return *engine.FindObjectOfType<C>();
    }
};

TEST_F(DeviceSetupTest, PermissionsAreRequestedOnlyWhenNotGranted) {
    struct Case {
        const char* permission;
        bool granted;
    };
    for (const Case c : {Case{kCameraPermission, false}, Case{kCameraPermission, true},
                         Case{kMicrophonePermission, false}, Case{kMicrophonePermission, true}}) {
        SCOPED_TRACE(std::string(c.permission) + (c.granted ? " granted" : " not granted"));
        // Declared before the platform and engine, so it is destroyed after both and the directory
        // outlasts whatever uses it.
        testing::TempDir dir;
        SimPlatform sim = MakeSimPlatform(dir.str());
        // Taken before the platform is moved into the engine, because the test still needs the
        // device afterwards to read what was recorded.
        SimDevice& device = *sim.device;
        device.SetPermission(c.permission, c.granted);
        Engine engine(std::move(sim.platform));
        // Capturing the case by reference is fine because the scene is built and unloaded within
        // the same loop iteration.
        engine.RegisterScene("Setup", [&c](Engine& e) {
            SceneObject& object = e.CreateObject("Setup");
            if (std::string(c.permission) == kCameraPermission) {
                object.AddComponent<CameraPermission>();
            } else {
                object.AddComponent<MicrophonePermission>();
            }
        });
        engine.LoadScene("Setup");
        engine.Tick(1.0 / 60);
        // Comparing the whole list also catches a repeated request or one for the wrong
        // permission: a case that is not granted must yield exactly one entry, a granted one none.
        const std::vector<std::string> expected =
            c.granted ? std::vector<std::string>{} : std::vector<std::string>{c.permission};
        EXPECT_EQ(device.PermissionRequests(), expected);
        EXPECT_TRUE(device.UnexpectedCalls().empty());
        engine.UnloadScene();
    }
}

// A desktop asks no one: each component logs which device stands behind its permission, and nothing
// is queried or requested.
TEST_F(DeviceSetupTest, OnADesktopThePermissionComponentsLogTheDeviceInsteadOfRequesting) {
    sim.device->SetPermissionDevice(kCameraPermission, "Camera: /dev/video0 (HD Webcam)");
    sim.device->SetPermissionDevice(kMicrophonePermission, "Microphone: /dev/snd/pcmC0D0c (PCH)");
    StartWith<CameraPermission>();
    StartWith<MicrophonePermission>();
    EXPECT_TRUE(logged->Contains("Camera: /dev/video0 (HD Webcam)"));
    EXPECT_TRUE(logged->Contains("Microphone: /dev/snd/pcmC0D0c (PCH)"));
    EXPECT_TRUE(sim.device->PermissionRequests().empty());
    EXPECT_TRUE(sim.device->UnexpectedCalls().empty());
}

TEST_F(DeviceSetupTest, ScreenComponentsLockTheOrientationAndKeepTheScreenOn) {
    StartWith<ScreenOrientationLandscapeLeft>();
    EXPECT_EQ(sim.device->LockedOrientation(), ScreenOrientation::LandscapeLeft);
    StartWith<ScreenOrientationPortrait>();
    EXPECT_EQ(sim.device->LockedOrientation(), ScreenOrientation::Portrait);
    // Still unset after two orientation components have run, which shows that the value checked
    // below comes from DontSleep alone.
    EXPECT_EQ(sim.device->SleepTimeout(), std::nullopt);
    StartWith<DontSleep>();
    EXPECT_EQ(sim.device->SleepTimeout(), kSleepTimeoutNever);
}

TEST_F(DeviceSetupTest, RotateIconFollowsPortraitAndLandscapeLeftAndKeepsItsRotationOtherwise) {
    Transform& icon = StartWith<RotateIcon>().transform();
    struct Case {
        DeviceOrientation orientation;
        glm::vec3 expected;
    };
    // The order matters, since orientations that keep the rotation are judged by the case before
    // them. FaceUp expects -90 because it follows LandscapeLeft, while LandscapeRight and Unknown
    // expect 0 because they follow Portrait.
    for (const Case c :
         {Case{DeviceOrientation::LandscapeLeft, {0, 0, -90}}, Case{DeviceOrientation::FaceUp, {0, 0, -90}},
          Case{DeviceOrientation::Portrait, {0, 0, 0}}, Case{DeviceOrientation::LandscapeRight, {0, 0, 0}},
          Case{DeviceOrientation::Unknown, {0, 0, 0}}, Case{DeviceOrientation::LandscapeLeft, {0, 0, -90}},
          Case{DeviceOrientation::PortraitUpsideDown, {0, 0, -90}},
          Case{DeviceOrientation::FaceDown, {0, 0, -90}}}) {
        sim.device->SetOrientation(c.orientation);
        Step();
        // Measures the angle between the two rotations, so equivalent Euler forms such as -90 and
        // 270 degrees count as equal.
        EXPECT_LT(AngleDegrees(icon.rotation(), EulerDegrees(c.expected)), 1e-3F)
            << static_cast<int>(c.orientation);
    }
}

TEST_F(DeviceSetupTest, DeleteCacheStartedTwiceLogsTwiceAndLeavesNoKey) {
    for (int run = 0; run < 2; ++run) {
        // Both keys are written again on each run, so the second start also has something to
        // delete.
        sim.preferences->SetInt("version", 3);
        sim.preferences->SetInt("version0", 1);
        StartWith<DeleteCache>();
        EXPECT_FALSE(sim.preferences->HasKey("version"));
        EXPECT_FALSE(sim.preferences->HasKey("version0"));
    }
    EXPECT_EQ(logged->Count("<color=red> CACHE DELETED </color>"), 2);
}

TEST_F(DeviceSetupTest, ForceIntoRenderTextureSwitchesOnlyTheCameraOnItsOwnObject) {
    engine.RegisterScene("Setup", [](Engine& e) {
        SceneObject& ar = e.CreateObject("ARCamera");
        ar.AddComponent<Camera>();
        ar.AddComponent<forceIntoRenderTexture>();
        e.CreateObject("Other").AddComponent<Camera>();
        // Has the component but no camera, to cover the logged message; the count of one below
        // also shows that ARCamera did not log it.
        e.CreateObject("Lonely").AddComponent<forceIntoRenderTexture>();
    });
    engine.LoadScene("Setup");
    Step();
    EXPECT_TRUE(engine.Find("ARCamera")->GetComponent<Camera>()->forceIntoRenderTexture);
    EXPECT_FALSE(engine.Find("Other")->GetComponent<Camera>()->forceIntoRenderTexture);
    EXPECT_FALSE(sim.device->ForceIntoRenderTexture()) << "not a device-wide switch";
    EXPECT_EQ(logged->CountContaining("forceIntoRenderTexture on 'Lonely' has no camera"), 1);
}

TEST_F(DeviceSetupTest, DeviceFactsAndVariablesAreReadWhenAsked) {
    sim.device->SetDeviceModel("Pixel Test");
    sim.device->SetOperatingSystem("Android 14");
    sim.device->SetSystemMemorySize(8192);
    auto& info = StartWith<DeviceInfoSenderAnal>();
    EXPECT_EQ(info.deviceModel(), "Pixel Test");
    EXPECT_EQ(info.operatingSystem(), "Android 14");
    EXPECT_EQ(info.systemMemorySize(), 8192);
    // Changed after the component started, so a model cached at start would still read "Pixel
    // Test" here.
    sim.device->SetDeviceModel("Changed");
    EXPECT_EQ(info.deviceModel(), "Changed");

    auto& reader = StartWith<VariableReader>();
    // No variable has been assigned yet, and the reader must give an empty string instead of
    // dereferencing a null pointer.
    EXPECT_EQ(reader.value(), "");
    reader.variable = std::make_shared<StringVariable>();
    reader.variable->SetValue("hello");
    EXPECT_EQ(reader.value(), "hello");
    EXPECT_EQ(reader.variable->Value(), "hello");
}

}  // namespace
}  // namespace sheetlens
