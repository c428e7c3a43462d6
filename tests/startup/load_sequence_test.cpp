#include "startup/load_sequence.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/base64.h"
#include "core/texts.h"
#include "support/run_harness.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ExitStatusOf;
using test::RunHarness;

std::optional<int> LoadWith(RunHarness& h, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    for (const auto& a : args) argv.push_back(a.c_str());
    return ExitStatusOf([&] { h.program.OnLoad(static_cast<int>(argv.size()), argv.data()); });
}

TEST(LoadSequenceTest, CommandLineDecidesTheMode) {
    const struct {
        std::vector<std::string> args;
        bool automatic;
    } cases[] = {
        {{"1"}, true},  {{" 1 "}, true}, {{"01"}, false}, {{"1", "2"}, false}, {{"1 2"}, false},
        {{"2"}, false}, {{}, false},     {{""}, false},   {{" "}, false},      {{"\t1"}, false},
    };
    for (const auto& c : cases) {
        std::string shown;
        for (const auto& a : c.args) shown += "[" + a + "]";
        SCOPED_TRACE(shown);
        RunHarness h;
        h.Load(c.args);
        EXPECT_EQ(h.session.v.AutoMode, c.automatic ? "1" : "");
        // Automatic mode presses Avvia itself: the check is under way.
        EXPECT_EQ(h.window.running(TimerId::Timer1), c.automatic);
        EXPECT_EQ(h.session.v.RunState, c.automatic ? kStateStart : kStateIdle);
        EXPECT_EQ(h.window.enabled(CommandId::Command4), !c.automatic);
        EXPECT_TRUE(h.window.messageBoxes.empty());
    }
}

TEST(LoadSequenceTest, PreparesTheWindowFromTheHostInstallation) {
    RunHarness h;
    h.Load();
    EXPECT_EQ(h.window.caption, "MorvaneNet - Update 1.22");
    EXPECT_EQ(h.session.v.HostRoot, h.host.hostRoot);
    EXPECT_EQ(h.session.v.WorkRoot, h.host.workRoot);
    EXPECT_EQ(h.session.v.CustomerCode, "ABCD");
    EXPECT_EQ(h.window.label(LabelId::Label2), "ABCD");
    EXPECT_FALSE(h.window.enabled(CommandId::Command1));
    EXPECT_FALSE(h.window.enabled(CommandId::Command2));
    EXPECT_TRUE(h.window.enabled(CommandId::Command4));
    EXPECT_FALSE(h.window.running(TimerId::Timer1));
    EXPECT_FALSE(h.window.running(TimerId::Timer2));
    EXPECT_TRUE(fs::is_directory(h.host.currentDirectory + "/Temp"));
    EXPECT_EQ(h.window.CallsStartingWith("SetWindowStateNormal").size(), 1u);
    EXPECT_TRUE(h.session.settingsUsable);
    EXPECT_TRUE(h.window.log.empty());
}

TEST(LoadSequenceTest, CustomerCodeIsTheFirstFourCharactersOfTheFirstField) {
    const struct {
        const char* uidContent;
        const char* code;
    } cases[] = {
        {"ABCD1234\r\n", "ABCD"}, {"\"ABCD1234\"\r\n", "ABCD"}, {"AB\r\n", "AB"},
        {"AB,CDEF\r\n", "AB"},    {"\"A,BCD\",E\r\n", "A,BC"},  {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.uidContent);
        RunHarness h;
        test::WriteBytes(h.host.hostRoot + "/Upgrade/Uid.set", c.uidContent);
        h.Load();
        EXPECT_EQ(h.session.v.CustomerCode, c.code);
        EXPECT_EQ(h.window.label(LabelId::Label2), c.code);
    }
}

TEST(LoadSequenceTest, MissingIdentityFileGivesAnEmptyCodeSilently) {
    RunHarness h;
    fs::remove(h.host.hostRoot + "/Upgrade/Uid.set");
    h.Load();
    EXPECT_EQ(h.session.v.CustomerCode, "");
    EXPECT_TRUE(h.window.messageBoxes.empty());
    EXPECT_FALSE(h.window.enabled(CommandId::Command1));
}

TEST(LoadSequenceTest, MissingWorkspaceEndsTheProgramWritingNothing) {
    for (bool automatic : {false, true}) {
        SCOPED_TRACE(automatic ? "automatic" : "interactive");
        RunHarness h;
        fs::remove(h.host.currentDirectory + "/Set/Workspace.set");
        const auto before = test::TreeOf(h.host.root.path());

        const std::optional<int> ended =
            LoadWith(h, automatic ? std::vector<std::string>{"1"} : std::vector<std::string>{});

        ASSERT_TRUE(ended.has_value());
        EXPECT_EQ(*ended, kExitHostNotFound);
        if (automatic) {
            EXPECT_TRUE(h.window.messageBoxes.empty());
        } else {
            EXPECT_EQ(h.window.messageBoxes,
                      std::vector<std::string>{"Attenzione: Morvane non trovato!"});
        }
        EXPECT_EQ(test::TreeOf(h.host.root.path()), before);
        EXPECT_FALSE(fs::exists(h.host.currentDirectory + "/Temp"));
        EXPECT_TRUE(h.window.CallsStartingWith("SetCommandEnabled").empty());
        EXPECT_TRUE(h.window.CallsStartingWith("Label2").empty());
        EXPECT_TRUE(h.http.urls.empty());
    }
}

TEST(LoadSequenceTest, ThreeFieldWorkspaceGivesHostRootAndEmptyWorkRoot) {
    RunHarness h;
    h.host.WriteWorkspaceSet({"F1", "F2", h.host.hostRoot});
    h.Load();
    EXPECT_EQ(h.session.v.HostRoot, h.host.hostRoot);
    EXPECT_EQ(h.session.v.WorkRoot, "");
    EXPECT_EQ(h.session.v.CustomerCode, "ABCD");
    EXPECT_FALSE(h.window.enabled(CommandId::Command2));
    EXPECT_TRUE(fs::is_directory(h.host.currentDirectory + "/Temp"));
}

TEST(LoadSequenceTest, EmptyHostRootStillStartsAndCreatesNoDownloadFolder) {
    RunHarness h;
    std::vector<std::string> fields(18, "x");
    fields[2] = "";
    fields[6] = h.host.root.text() + "/elsewhere";
    h.host.WriteWorkspaceSet(fields);
    h.Load();
    EXPECT_EQ(h.session.v.HostRoot, "");
    // The identity file is then looked for at "/Upgrade/Uid.set", which a test machine lacks.
    EXPECT_EQ(h.session.v.CustomerCode, "");
    EXPECT_EQ(h.session.v.WorkRoot, h.host.root.text() + "/elsewhere");
    EXPECT_FALSE(fs::exists(h.host.root.text() + "/elsewhere"));
    EXPECT_FALSE(h.window.enabled(CommandId::Command1));
    EXPECT_TRUE(h.window.messageBoxes.empty());
}

TEST(LoadSequenceTest, ExistingTempFolderIsLeftAlone) {
    RunHarness h;
    fs::create_directory(h.host.currentDirectory + "/Temp");
    test::WriteBytes(h.host.currentDirectory + "/Temp/kept.zip", "from an earlier run");
    h.Load();
    EXPECT_EQ(test::ReadTextFile(h.host.currentDirectory + "/Temp/kept.zip"),
              "from an earlier run");
}

TEST(LoadSequenceTest, UnusableSettingIsLoggedAndStopsEveryRequest) {
    RunHarness h;
    h.session.settings.QueryServiceUrl = "ftp://127.0.0.1/MorvaneFtp.asp";
    h.Load();
    EXPECT_FALSE(h.session.settingsUsable);
    ASSERT_EQ(h.window.log.size(), 1u);
    EXPECT_NE(h.window.log[0].find("QueryServiceUrl"), std::string::npos);
    EXPECT_NE(h.window.log[0].find("ftp://127.0.0.1/MorvaneFtp.asp"), std::string::npos);
    EXPECT_EQ(h.window.listIndex, 0);
    ASSERT_EQ(h.diagnostics.size(), 1u);
    EXPECT_EQ(h.diagnostics[0], h.window.log[0]);
}

TEST(LoadSequenceTest, UnusableSignatureSettingIsLoggedAndNoRequestIsSent) {
    const std::string key = EncodeBase64(std::string(32, 'k'));
    const struct {
        std::string keys;
        std::string required;
        const char* named;
    } cases[] = {
        {key + ",", "1", "PackageKeys"},
        {EncodeBase64(std::string(64, 'k')), "", "PackageKeys"},
        {key, "true", "RequireSignatures"},
        {"", "1", "RequireSignatures"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys + " / " + c.required);
        RunHarness h;
        h.session.settings.PackageKeys = c.keys;
        h.session.settings.RequireSignatures = c.required;
        h.Load();
        EXPECT_FALSE(h.session.settingsUsable);
        ASSERT_EQ(h.window.log.size(), 1u);
        EXPECT_NE(h.window.log[0].find(c.named), std::string::npos) << h.window.log[0];
        EXPECT_EQ(h.diagnostics, h.window.log);

        // Avvia and the check that follows: not even the list is asked for.
        h.program.OnCommand4Click();
        test::ExitStatusOf([&] { h.program.OnTimer1Tick(); });
        EXPECT_TRUE(h.http.urls.empty());
        EXPECT_TRUE(h.transfer.calls.empty());
    }
}

}  // namespace
}  // namespace morvane
