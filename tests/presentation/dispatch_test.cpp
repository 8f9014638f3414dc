/*
 * Checks how a metadata text becomes a ContentMetadata value, how link components hand URLs to the
 * platform, and which links and permissions the desktop accepts. The metadata and URL tests call
 * plain functions with literal input. The link tests share a fixture whose engine runs on sim
 * services: a component is clicked, and the test then reads the sim opener's list of URLs and the
 * memory log. The device tests pass in probe functions and a notice callback, so the result does
 * not depend on the hardware of the machine that runs them.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/desktop/device/desktop_device.h"
#include "platform/sim/sim_platform.h"
#include "presentation/content_metadata.h"
#include "presentation/links.h"
#include "presentation/manage_website.h"
#include "presentation/parse_data.h"
#include "support/engine_fixture.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

// Gives most members a value other than their default, so a member read under the wrong name shows
// up as a mismatch. The text also holds an unknown member, which must not turn the read into an
// error.
TEST(ContentMetadataTest, ReadsEveryMemberByItsExactName) {
    const auto read = ReadContentMetadata(R"({
        "image": {"type": "Cylinder", "url": "https://h/p.png", "scale": 0.5, "orientation": 90,
                  "position": {"x": 1, "y": 2, "z": 3}, "lookAt": true, "material": "ImageTransparent",
                  "CylinderRadius": 2.5, "CylinderBlendAngle": 120},
        "audio": {"url": "https://h/a.mp3", "volume": 80},
        "video": {"url": "https://youtu.be/abc", "material": "VideoAlpha", "position": {"y": -1}},
        "asset": {"url": "https://h/m", "transform": {"position": {"x": 1}, "roatiotion": {"y": 45},
                  "scale": {"x": 2, "y": 2, "z": 2}}, "orientation": 7, "AssetLookAt": true},
        "link": "https://example.com", "unknown": {"ignored": true}})");
    // Stops the test on a failed read, because the next line dereferences the result.
    ASSERT_TRUE(read.ok()) << read.error();
    const ContentMetadata& m = *read;
    EXPECT_EQ(m.image.type, "Cylinder");
    EXPECT_EQ(m.image.position, (content::ImagePosition{1, 2, 3}));
    EXPECT_EQ(m.image.CylinderBlendAngle, 120);
    EXPECT_FLOAT_EQ(m.audio.volume, 80);
    EXPECT_EQ(m.video.material, "VideoAlpha");
    // The video position gives y alone, so a partly filled object has to be accepted.
    EXPECT_FLOAT_EQ(m.video.position.y, -1);
    EXPECT_FLOAT_EQ(m.asset.transform.roatiotion.y, 45);
    EXPECT_FLOAT_EQ(m.asset.transform.scale.z, 2);
    EXPECT_EQ(m.asset.orientation, 7);
    EXPECT_TRUE(m.asset.AssetLookAt);
    EXPECT_EQ(m.link, "https://example.com");
    // Round trip: the written text is read back and must equal m. A member that the writer left
    // out would come back at its default and differ here.
    EXPECT_EQ(ReadContentMetadata(WriteContentMetadata(m)).value(), m);
}

// The key that is read is roatiotion, spelled exactly so. A transform with rotation y 9 is
// accepted, but the value goes nowhere and y stays 0.
TEST(ContentMetadataTest, MissingMembersStayEmptyAndAMisspelledRotationIsIgnored) {
    const auto read =
        ReadContentMetadata(R"({"image": {"url": "u"}, "asset": {"transform": {"rotation": {"y": 9}}}})");
    ASSERT_TRUE(read.ok());
    EXPECT_TRUE(read->asset.url.empty());
    EXPECT_FLOAT_EQ(read->asset.transform.roatiotion.y, 0);
    EXPECT_TRUE(read->video.url.empty());
    // Compares the whole struct, so an absent audio object must leave its members as a
    // value-initialised Audio has them.
    EXPECT_EQ(read->audio, content::Audio{});
}

TEST(ContentMetadataTest, TextsOfAnotherShapeAreErrorsThatSayWhere) {
    // Pairs a bad text with the piece its error must contain, mostly the dotted path of the
    // member. For example, a true at x inside the asset's scale must be reported as
    // asset.transform.scale.x. The number 1e300 is valid JSON and fits a double, but it is beyond
    // the range of a float and counts as an error too.
    const struct {
        const char* text;
        const char* where;
    } cases[] = {
        {"not json", "not JSON"},
        {"[1, 2]", "expected an object"},
        {R"({"image": "x"})", "image"},
        {R"({"image": {"scale": "big"}})", "image.scale"},
        {R"({"link": 5})", "link"},
        {R"({"asset": {"transform": {"scale": {"x": true}}}})", "asset.transform.scale.x"},
        {R"({"audio": {"volume": 1e300}})", "audio.volume"},
    };
    for (const auto& c : cases) {
        const auto read = ReadContentMetadata(c.text);
        ASSERT_FALSE(read.ok()) << c.text;
        // Searches for a substring, so the rest of the error's wording can change without breaking
        // the test.
        EXPECT_NE(read.error().find(c.where), std::string::npos) << c.text << ": " << read.error();
    }
}

// Runs link components on sim services. Members are built in declaration order, and each needs the
// one before it: the directory for the platform, then the opener pointer, then the engine.
class LinksTest : public ::testing::Test {
  protected:
    // Only sim.platform is moved into the engine. The opener pointer is kept aside so that a test
    // can still read what was opened.
    LinksTest() : sim(MakeSimPlatform(dir.str())), opener(sim.urlOpener), engine(std::move(sim.platform)) {
        // The sink is the last member declared, yet it already exists here, because default member
        // initialisers run before the constructor body.
        engine.log().AddSink(logged);
    }
    // Unloads the scene while the engine, the sink and the directory are all still alive.
    void TearDown() override { engine.UnloadScene(); }

    testing::TempDir dir;
    SimPlatform sim;
    SimUrlOpener* opener;
    Engine engine;
    std::shared_ptr<MemoryLogSink> logged = std::make_shared<MemoryLogSink>();
};

TEST_F(LinksTest, WebSiteOpensItsPageOrSaysItHasNone) {
    auto& site = engine.CreateObject("Site").AddComponent<WebSite>();
    // Web has not been set yet, so this click must log the complaint and open nothing.
    site.OnClick();
    EXPECT_TRUE(opener->OpenedUrls().empty());
    EXPECT_EQ(logged->Count("Wrong Web site"), 1);
    site.Web = "https://example.com/about";
    site.OnClick();
    // Compares the full list, which also proves that the first click added no entry.
    EXPECT_EQ(opener->OpenedUrls(), std::vector<std::string>{"https://example.com/about"});
}

TEST_F(LinksTest, MailtoOpensTheFeedbackFormAndARefusedLinkIsLogged) {
    auto& mail = engine.CreateObject("Feedback").AddComponent<mailto>();
    mail.FeedbackAddress = "team@example.org";
    mail.PopupClick();
    EXPECT_EQ(opener->OpenedUrls(), std::vector<std::string>{"mailto:team@example.org"});

    // From here the opener refuses by the test's order, so the check below is about how
    // manageWebsite reports a refusal, with the link in the log line.
    opener->SetAccepts(false);
    auto& website = engine.CreateObject("manageWebsite").AddComponent<manageWebsite>();
    website.URL = "file:///etc/passwd";
    website.OpenLink();
    EXPECT_EQ(logged->Count("Link not opened: file:///etc/passwd"), 1);
}

// In a mail link, just the subject and body fields survive. Names match without regard to case,
// and kept fields stay in order and as spelled: from Subject, ATTACHMENT, cc and body, the first
// and last remain and the log lists "ATTACHMENT, cc". An encoded name such as %61ttach is dropped
// and listed as written. Empty fields vanish, a fragment is listed as #, and %26 inside a body
// stays encoded, so it starts no new field. A web link keeps its query untouched.
TEST_F(LinksTest, AMailLinkPassesOnOnlyItsAddressSubjectAndBody) {
    auto& website = engine.CreateObject("manageWebsite").AddComponent<manageWebsite>();
    const struct {
        const char* url;
        const char* opened;
        const char* dropped;  // the info line's list; "" for none
    } cases[] = {
        {"mailto:a@b.c?subject=Hi&body=Text", "mailto:a@b.c?subject=Hi&body=Text", ""},
        {"mailto:a@b.c?attach=/home/u/.ssh/id_rsa", "mailto:a@b.c", "attach"},
        {"MAILTO:a@b.c?Subject=x&ATTACHMENT=~/f&cc=d@e.f&body=y", "MAILTO:a@b.c?Subject=x&body=y",
         "ATTACHMENT, cc"},
        {"mailto:a@b.c?%61ttach=%2Fetc%2Fpasswd&subject=s", "mailto:a@b.c?subject=s", "%61ttach"},
        {"mailto:a@b.c?&&body=%26attach%3D%2Fx#frag", "mailto:a@b.c?body=%26attach%3D%2Fx", "#"},
        {"https://example.com/?attach=x", "https://example.com/?attach=x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        // Starts the log afresh, so the count below belongs to this case alone.
        logged->Clear();
        website.URL = c.url;
        website.OpenLink();
        // Must be fatal, since back() on an empty vector is undefined.
        ASSERT_FALSE(opener->OpenedUrls().empty());
        // The opener's list grows from case to case, so the newest entry is the one to compare.
        EXPECT_EQ(opener->OpenedUrls().back(), c.opened);
        EXPECT_EQ(logged->Count(std::string("Mail link passed on without: ") + c.dropped),
                  std::string_view(c.dropped).empty() ? 0 : 1);
    }
}

TEST(DesktopUrlOpenerTest, OpensOnlyWebAndMailLinks) {
    // The scheme decides, whatever its case: http, https and mailto pass. A bare path or an empty
    // text has no scheme and is refused, and a line break refuses even an https link.
    const struct {
        const char* url;
        bool allowed;
    } cases[] = {
        {"https://example.com/a?b=c", true},
        {"HTTP://EXAMPLE.COM", true},
        {"mailto:a@b.c", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"", false},
        {"https://ok.example/\nsecond", false},
        {"ftp://h/f", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DesktopUrlOpener::IsAllowed(c.url), c.allowed) << c.url;
    }
}

// A desktop standing in for the Android platform follows its permission rules.
TEST(DesktopDeviceTest, APermissionFollowsItsDeviceAndARequestForAMissingOneIsReported) {
    struct Case {
        const char* permission;
        bool cameraOpens;
        bool microphoneOpens;
        bool granted;
    };
    // The second and fourth cases open the other device, so a permission that consulted the wrong
    // probe would be granted by mistake. INTERNET depends on no device and is granted with both
    // closed.
    for (const Case c : {Case{"android.permission.CAMERA", true, false, true},
                         Case{"android.permission.CAMERA", false, true, false},
                         Case{"android.permission.RECORD_AUDIO", false, true, true},
                         Case{"android.permission.RECORD_AUDIO", true, false, false},
                         Case{"android.permission.INTERNET", false, false, true}}) {
        SCOPED_TRACE(c.permission);
        std::vector<std::string> notices;
        // Turns a flag into a probe's answer: a device path when the device opens, nullopt when it
        // does not.
        const auto opens = [](bool opens) -> std::optional<std::string> {
            return opens ? std::optional<std::string>("/dev/node") : std::nullopt;
        };
        // The callbacks capture c and notices by reference. Both outlive the device, which is
        // destroyed first at the end of the pass.
        DesktopDevice device(RuntimePlatform::Android,
                             DesktopDevice::Probes{[&] { return opens(c.cameraOpens); },
                                                   [&] { return opens(c.microphoneOpens); }},
                             [&notices](std::string_view line) { notices.emplace_back(line); });
        // Under the Android identity there is no description, even when the device opens.
        EXPECT_FALSE(device.DescribePermissionDevice(c.permission).has_value());
        EXPECT_EQ(device.HasPermission(c.permission), c.granted);
        device.RequestPermission(c.permission);
        // Requesting a granted permission is silent; a missing one gives exactly one notice.
        EXPECT_EQ(notices.size(), c.granted ? 0U : 1U);
        if (!c.granted) {
            EXPECT_NE(notices[0].find(std::string("Permission ") + c.permission + " is not granted: no "),
                      std::string::npos)
                << notices[0];
        }
    }
    // A device without probes is enough here. The orientation is empty until one is set, so a
    // caller can tell "never locked" from a chosen value.
    DesktopDevice device;
    EXPECT_FALSE(device.LockedOrientation().has_value());
    device.SetScreenOrientation(ScreenOrientation::LandscapeLeft);
    device.SetSleepTimeout(kSleepTimeoutNever);
    EXPECT_EQ(device.LockedOrientation(), ScreenOrientation::LandscapeLeft);
    EXPECT_TRUE(device.HoldsScreenSaverOff());
}

// A desktop asks for no permission: it names the camera and microphone that open, or says none does.
TEST(DesktopDeviceTest, OnADesktopThePermissionsNameTheDevicesThatOpen) {
    // The device field is what the probes return, and the line field is the description expected
    // for it, empty when there is none.
    struct Case {
        RuntimePlatform identity;
        const char* permission;
        std::optional<std::string> device;
        std::optional<std::string> line;
    };
    const std::optional<std::string> none;
    // The editor identity on Windows counts as a desktop. Android and iPhone give no line although
    // a camera opens, and neither does a permission without a device.
    const Case cases[] = {
        {RuntimePlatform::LinuxPlayer, "android.permission.CAMERA", "/dev/video0 (HD Webcam)",
         "Camera: /dev/video0 (HD Webcam)"},
        {RuntimePlatform::LinuxPlayer, "android.permission.CAMERA", none,
         "Camera: no video device opens on this machine; a video file (--camera FILE) or the synthetic "
         "camera (--synthetic) can stand in"},
        {RuntimePlatform::WindowsEditor, "android.permission.RECORD_AUDIO", "/dev/snd/pcmC1D0c (USB)",
         "Microphone: /dev/snd/pcmC1D0c (USB)"},
        {RuntimePlatform::LinuxPlayer, "android.permission.RECORD_AUDIO", none,
         "Microphone: no audio capture device opens on this machine"},
        {RuntimePlatform::LinuxPlayer, "android.permission.INTERNET", none, none},
        {RuntimePlatform::Android, "android.permission.CAMERA", "/dev/video0", none},
        {RuntimePlatform::IPhonePlayer, "android.permission.CAMERA", "/dev/video0", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.permission);
        std::vector<std::string> notices;
        // Both probes return the same device, so the permission alone decides whether the line
        // speaks of a camera or a microphone.
        DesktopDevice device(c.identity,
                             DesktopDevice::Probes{[&c] { return c.device; }, [&c] { return c.device; }},
                             [&notices](std::string_view line) { notices.emplace_back(line); });
        EXPECT_EQ(device.DescribePermissionDevice(c.permission), c.line);
        // Describing is a pure query: the text comes back as the result and nothing goes to the
        // notice callback.
        EXPECT_TRUE(notices.empty());
    }
}

}  // namespace
}  // namespace sheetlens
