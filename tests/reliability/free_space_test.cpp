// The room an install is refused for: the check before writing asks for what the install adds
// at its peak. A replaced file is only given a second name in the staging folder while the
// moves run, so it needs no room again; a package that does not fit is still refused before
// anything is written. The disk is a small tmpfs mounted over the upgrade folder; where the
// machine allows no mounting, the test says so and is skipped.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/texts.h"
#include "reliability/reliability_support.h"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kOldLibrary = 1536000;  // 1.5 MB
constexpr std::size_t kDisk = 4u << 20;       // with the old library on it, about 2.6 MB free

TEST(FreeSpaceTest, AReplacedFileNeedsNoRoomAgainAndARealShortageIsStillRefused) {
    struct Case {
        const char* label;
        std::size_t newLibrary;
        bool installs;
    };
    const std::vector<Case> cases{
        {"1.5 MB replaced by 1.5 MB", kOldLibrary, true},
        {"1.5 MB replaced by 2.5 MB", 2500000, true},
        {"1.5 MB replaced by 2.8 MB", 2800000, false},
        {"1.5 MB replaced by 4 MB", 4000000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ShortTimeouts timeouts;
        Offer offer{"GESTIONE", "Gestione.exe", "007"};
        offer.archive = {{"Gestione.exe", "the new program"},
                         {"Bin/stampa.dll", RandomBytes(c.newLibrary, 21)}};
        LiveRun run({offer});
        const fs::path upgrade = run.host.hostRoot + "/Upgrade";
        std::string why;
        auto disk = ScopedMount::Tmpfs(upgrade, kDisk, why);
        if (!disk) GTEST_SKIP() << "no small disk to install on: " << why;
        WriteBytes(upgrade / "Uid.set", "\"ABCD1234\"\r\n");
        WriteBytes(upgrade / "Gestione.exe", "the old program");
        SetLastChangeLocal(upgrade / "Gestione.exe", DateTime{{2020, 1, 1}, {}});
        fs::create_directories(upgrade / "Bin");
        WriteBytes(upgrade / "Bin" / "stampa.dll", RandomBytes(kOldLibrary, 22));
        const std::uintmax_t free = fs::space(upgrade).available;
        ASSERT_GT(free, 2550000u);
        ASSERT_LT(free, 2700000u);
        const auto before = Contents(upgrade);

        run.Load();
        ASSERT_FALSE(run.Check().has_value());
        // A run that installed its one package ends; a failed one waits at its message.
        const std::optional<int> ended = run.Install();
        EXPECT_EQ(ended, c.installs ? std::optional<int>(0) : std::nullopt);

        const std::string done = std::string(texts::kExtractPrefix) + "GESTIONE" +
                                 (c.installs ? texts::kExtractDoneSuffix
                                             : texts::kExtractFailedSuffix);
        EXPECT_TRUE(run.Logged(done)) << done;
        if (c.installs) {
            EXPECT_EQ(ReadBytes(upgrade / "Bin" / "stampa.dll"), RandomBytes(c.newLibrary, 21));
            EXPECT_FALSE(fs::exists(upgrade / ".morvane-staging"));
        } else {
            // Refused by the check, before a byte was written, and the record says why.
            EXPECT_EQ(Contents(upgrade), before);
            bool said = false;
            for (const std::string& line : run.diagnostics)
                said = said || (line.find("needs") != std::string::npos &&
                                line.find("are free there") != std::string::npos);
            EXPECT_TRUE(said);
        }
        disk.reset();
    }
}

}  // namespace
}  // namespace morvane::test
