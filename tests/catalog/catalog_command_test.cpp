/*
 * Runs the catalog command in process against in-memory files, scripted downloads and a fixed
 * locale, and checks its exit code, output and error text. The fixture puts the fakes into a
 * Platform, RunCatalog calls the command and collects both streams, and JsonLines parses what was
 * printed. A scripted download moves forward only when the command pumps the service, so the tests
 * also cover its waiting loop. The expected codes are 0 for success, 1 for a source that cannot be
 * fetched, 2 for a rejected table and 64 for wrong usage.
 */
#include "catalog_command.h"

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/platform.h"

namespace sheetlens {
namespace {

using ::testing::HasSubstr;

// Files held in memory; only reading is expected of it.
class MemoryFileSystem final : public FileSystem {
  public:
    explicit MemoryFileSystem(std::map<std::string, std::string> files) : m_files(std::move(files)) {}

    bool Exists(const std::string& path) const override { return m_files.contains(path); }
    // The error text names the path, and FetchFailuresExitWithOne expects to find it in the
    // command's error output.
    Result<std::string> ReadText(const std::string& path) const override {
        const auto found = m_files.find(path);
        if (found == m_files.end()) {
            return Error{"cannot open " + path};
        }
        return found->second;
    }
    // This and the writing methods below answer with an error instead of failing the test
    // themselves, so a stray call shows only through how the command reacts to it.
    Result<Bytes> ReadBytes(const std::string& path) const override {
        return Error{"unexpected read of " + path};
    }
    Status WriteText(const std::string& path, std::string_view) override {
        return Error{"unexpected write " + path};
    }
    Status WriteBytes(const std::string& path, std::span<const std::uint8_t>) override {
        return Error{"unexpected write " + path};
    }
    Status Delete(const std::string& path) override { return Error{"unexpected delete " + path}; }
    Status Rename(const std::string& from, const std::string&) override {
        return Error{"unexpected move " + from};
    }
    std::string PersistentDataPath() const override { return "/data"; }
    std::string ProjectDataPath() const override { return "/data/project"; }

  private:
    std::map<std::string, std::string> m_files;
};

struct ScriptedResponse {
    std::string body;
    std::string error;  // non-empty: the transfer fails with this text
    // With 3, IsDone turns true after the third pump; with 0 the transfer is finished as soon as
    // it starts.
    int pumps = 3;      // pumps before the transfer is done
};

// The remaining pump count is the whole state: progress, error and body are all derived from it,
// and error and body stay empty until it reaches zero.
class ScriptedDownload final : public Download {
  public:
    ScriptedDownload(std::string url, ScriptedResponse response)
        : m_url(std::move(url)), m_response(std::move(response)) {}

    // Stops at zero because IsDone compares with exactly zero; a pump after the end would
    // otherwise make a finished transfer look unfinished.
    void Step() {
        if (m_response.pumps > 0) {
            --m_response.pumps;
        }
    }

    const std::string& Url() const override { return m_url; }
    bool IsDone() const override { return m_response.pumps == 0; }
    float Progress() const override { return IsDone() ? 1.0F : 0.0F; }
    // The method returns a reference, so the empty text shown before the end has to be a member
    // and not a temporary.
    const std::string& ErrorText() const override { return IsDone() ? m_response.error : m_none; }
    // Stays 200 even for a scripted failure, so the command can learn of the failure only from
    // ErrorText.
    long StatusCode() const override { return 200; }
    // The span points into m_response and is valid only while this download exists.
    std::span<const std::uint8_t> Body() const override {
        if (!IsDone()) {
            return {};
        }
        return {reinterpret_cast<const std::uint8_t*>(m_response.body.data()), m_response.body.size()};
    }

  private:
    std::string m_url;
    ScriptedResponse m_response;
    std::string m_none;
};

// Answers scripted URLs; an unscripted one fails the test.
class ScriptedDownloads final : public DownloadService {
  public:
    explicit ScriptedDownloads(std::map<std::string, ScriptedResponse> script)
        : m_script(std::move(script)) {}

    // The caller owns the returned download; the service keeps a plain pointer so that Pump can
    // advance it.
    std::unique_ptr<Download> Start(const DownloadRequest& request) override {
        const auto found = m_script.find(request.url);
        if (found == m_script.end()) {
            ADD_FAILURE() << "unscripted download of " << request.url;
            // Already finished and failed, so a command waiting for an unscripted URL ends instead
            // of pumping forever. It needs no pumps and is therefore not added to m_running.
            return std::make_unique<ScriptedDownload>(request.url, ScriptedResponse{"", "unscripted", 0});
        }
        // The scripted response is copied, so starting the same URL again begins with the full
        // pump count.
        auto download = std::make_unique<ScriptedDownload>(request.url, found->second);
        m_running.push_back(download.get());
        return download;
    }
    // Entries are not removed from m_running, so Pump must not be called once one of those
    // downloads has been destroyed.
    void Pump() override {
        ++pumps;
        for (ScriptedDownload* download : m_running) {
            download->Step();
        }
    }

    int pumps = 0;

  private:
    std::map<std::string, ScriptedResponse> m_script;
    std::vector<ScriptedDownload*> m_running;  // the command keeps its download until it returns
};

class FixedLocale final : public Locale {
  public:
    explicit FixedLocale(NumberFormat format) : m_format(std::move(format)) {}
    NumberFormat CurrentNumberFormat() const override { return m_format; }

  private:
    NumberFormat m_format;
};

// A doubled quote inside a quoted cell stands for one quote, so the second name reads Rocket
// "Ares". The scales are written once with a comma and once with a point, and the flags in
// different letter case, to exercise the cell parsing.
constexpr const char* kMarkers =
    "\"Number\",\"ImageTargetName\",\"ImageScale\",\"ImageLookAt\",\"CategoryID\"\n"
    "\"1\",\"Astronaut\",\"0,5\",\"TRUE\",\"2\"\n"
    "\"2\",\"Rocket \"\"Ares\"\"\",\"1.25\",\"false\",\"2\"\n";
constexpr const char* kCategories = "\"ID\",\"Category\"\n\"2\",\"Space\"\n";

struct CommandRun {
    int code = 0;
    std::string out;
    std::string err;
};

class CatalogCommandTest : public ::testing::Test {
  protected:
    CatalogCommandTest() {
        platform.files = std::make_unique<MemoryFileSystem>(std::map<std::string, std::string>{
            {"/tables/markers.csv", kMarkers},
            {"/tables/categories.csv", kCategories},
            {"/tables/bad.csv", "Number,ImageLookAt\n1,yes\n"},
        });
        auto downloads = std::make_unique<ScriptedDownloads>(std::map<std::string, ScriptedResponse>{
            {"http://127.0.0.1:8765/categories.csv", {kCategories, "", 3}},
            {"https://127.0.0.1:8765/missing.csv", {"Not found", "HTTP 404", 2}},
        });
        // Taken before the move, after which the local pointer is null. The platform owns the
        // service, so this pointer stays good as long as the fixture does.
        scriptedDownloads = downloads.get();
        platform.downloads = std::move(downloads);
        // Point for decimals and comma for groups: under this format the cell 0,5 reads as 5.
        platform.locale = std::make_unique<FixedLocale>(NumberFormat{".", ","});
    }

    // The arguments begin with the table kind, without a program or command name. Streams are
    // created for each call, so output from an earlier run cannot leak into the next.
    CommandRun RunCatalog(const std::vector<std::string>& args) {
        std::ostringstream out;
        std::ostringstream err;
        CommandRun run;
        run.code = RunCatalogCommand(args, platform, out, err);
        run.out = out.str();
        run.err = err.str();
        return run;
    }

    // Ordered JSON keeps the keys as printed, which the check on the first key relies on. A line
    // that is not JSON makes parse throw, and that fails the test.
    static std::vector<nlohmann::ordered_json> JsonLines(const std::string& out) {
        std::vector<nlohmann::ordered_json> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) {
            lines.push_back(nlohmann::ordered_json::parse(line));
        }
        return lines;
    }

    Platform platform;
    ScriptedDownloads* scriptedDownloads = nullptr;
};

TEST_F(CatalogCommandTest, PrintsOneJsonLinePerMarkerRow) {
    const CommandRun run = RunCatalog({"markers", "/tables/markers.csv"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.err, "");
    const auto lines = JsonLines(run.out);
    ASSERT_EQ(lines.size(), 2U);
    // The table has only five columns, so this shows that the fields without a column are printed
    // too.
    EXPECT_EQ(lines[0].size(), 42U);
    EXPECT_EQ(lines[0].begin().key(), "Number");
    EXPECT_EQ(lines[0]["ImageTargetName"], "Astronaut");
    EXPECT_EQ(lines[0]["ImageLookAt"], true);
    EXPECT_EQ(lines[1]["ImageTargetName"], "Rocket \"Ares\"");
    // 1.25 has an exact binary form, so comparing for equality is sound here.
    EXPECT_EQ(lines[1]["ImageScale"], 1.25);
    EXPECT_EQ(lines[1]["CategoryID"], 2);
}

TEST_F(CatalogCommandTest, LocaleOptionOverridesThePlatformLocale) {
    // The cell 0,5 has no point: its value depends on the number format in force.
    struct Case {
        std::vector<std::string> extra;
        double imageScale;
    };
    // Without the option the platform format applies and gives 5; de-DE takes the comma as the
    // decimal sign and gives 0.5; en-US gives 5 again.
    for (const Case& test :
         {Case{{}, 5.0}, Case{{"--locale", "de-DE"}, 0.5}, Case{{"--locale", "en-US"}, 5.0}}) {
        std::vector<std::string> args = {"markers", "/tables/markers.csv"};
        args.insert(args.end(), test.extra.begin(), test.extra.end());
        const CommandRun run = RunCatalog(args);
        ASSERT_EQ(run.code, 0) << run.err;
        EXPECT_EQ(JsonLines(run.out).at(0)["ImageScale"], test.imageScale)
            << ::testing::PrintToString(test.extra);
    }
}

TEST_F(CatalogCommandTest, RejectedTableExitsWithTwoAndTheReason) {
    const CommandRun run = RunCatalog({"markers", "/tables/bad.csv"});
    EXPECT_EQ(run.code, 2);
    EXPECT_EQ(run.out, "");
    EXPECT_THAT(run.err, HasSubstr("row 1 (line 2), column 2 \"ImageLookAt\": \"yes\" is not true or false"));
}

TEST_F(CatalogCommandTest, DownloadsUrlsUntilDone) {
    const CommandRun run = RunCatalog({"categories", "http://127.0.0.1:8765/categories.csv"});
    ASSERT_EQ(run.code, 0) << run.err;
    // The source has only the ID and Category columns; the other fields appear as empty strings.
    // The adjacent literals join into one line with its closing newline.
    EXPECT_EQ(run.out, R"({"ID":2,"Category":"Space","Description":"","ImageURL":"","DownloadButtonName":"",)"
                       R"("URLButtonName":"","URL":""})"
                       "\n");
    // The download is scripted to finish on its third pump, so 3 means the command neither stops
    // early nor pumps on after the end.
    EXPECT_EQ(scriptedDownloads->pumps, 3);
}

TEST_F(CatalogCommandTest, FetchFailuresExitWithOne) {
    // This response carries a body as well as an error; the code 1 shows that the error wins and
    // "Not found" is not judged as a table, which would give 2.
    const CommandRun failedDownload = RunCatalog({"markers", "https://127.0.0.1:8765/missing.csv"});
    EXPECT_EQ(failedDownload.code, 1);
    EXPECT_THAT(failedDownload.err, HasSubstr("HTTP 404"));
    EXPECT_EQ(failedDownload.out, "");

    const CommandRun missingFile = RunCatalog({"categories", "/tables/none.csv"});
    EXPECT_EQ(missingFile.code, 1);
    EXPECT_THAT(missingFile.err, HasSubstr("cannot open /tables/none.csv"));
}

TEST_F(CatalogCommandTest, BadUsageExitsWith64) {
    // In order: no arguments, no source, an unknown table kind, an option without its value, an
    // unknown option, and a second source.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"markers"},
        {"things", "/tables/markers.csv"},
        {"markers", "/tables/markers.csv", "--locale"},
        {"markers", "/tables/markers.csv", "--bogus"},
        {"markers", "/tables/markers.csv", "/tables/categories.csv"},
    };
    for (const auto& args : cases) {
        const CommandRun run = RunCatalog(args);
        EXPECT_EQ(run.code, 64) << ::testing::PrintToString(args);
        EXPECT_THAT(run.err, HasSubstr("usage: sheetlens catalog")) << ::testing::PrintToString(args);
        EXPECT_EQ(run.out, "");
    }
}

}  // namespace
}  // namespace sheetlens
