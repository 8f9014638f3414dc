/*
 * Clicks a button that carries an OpenWebsite component, before and after set-up, and checks
 * through a simulated opener and an in-memory log that only the later click acts.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/engine.h"
#include "engine/ui.h"
#include "platform/sim/sim_platform.h"
#include "presentation/open_website.h"
#include "support/temp_dir.h"

namespace sheetlens {
namespace {

TEST(OpenWebsiteTest, AClickLogsTheUrlAndHandsItToTheOpenerAsItIs) {
    // A raw space, an empty string and a mail link show that nothing is encoded, dropped or
    // filtered by scheme.
    for (const std::string url : {"https://example.org/path?q=a b", "", "mailto:someone@example.org"}) {
        SCOPED_TRACE(url);
        testing::TempDir dir;
        SimPlatform sim = MakeSimPlatform(dir.str());
        SimUrlOpener* opener = sim.urlOpener;
        Engine engine(std::move(sim.platform));
        auto logged = std::make_shared<MemoryLogSink>();
        engine.log().AddSink(logged);

        auto& object = engine.CreateUiObject("LinkButton");
        object.AddComponent<Button>();
        auto& link = object.AddComponent<OpenWebsite>();
        link.URL = url;
        ClickButton(engine, "LinkButton");  // before set-up: no handler yet
        EXPECT_TRUE(opener->OpenedUrls().empty());
        engine.Tick(1.0 / 60);

        EXPECT_TRUE(ClickButton(engine, "LinkButton"));
        EXPECT_EQ(opener->OpenedUrls(), std::vector<std::string>{url});
        // Comparing the whole list also proves that the click before set-up logged nothing.
        EXPECT_EQ(logged->Texts(), std::vector<std::string>{"Open Website: " + url});
        engine.UnloadScene();
    }
}

}  // namespace
}  // namespace sheetlens
