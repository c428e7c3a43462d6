// The moves into place as a whole: a move that fails (a file another program holds open)
// undoes every move before it and reports its own reason; a package that does not fit on the
// disk fails before anything is written.

#include <gtest/gtest.h>

#include "extract/install_journal.h"
#include "extract/libzip/libzip_extractor.h"
#include "support/scoped_environment.h"
#include "zip_fixtures.h"

namespace morvane::test {
namespace {

class DurableInstallTest : public ExtractionTest {
protected:
    void SetUp() override {
        ExtractionTest::SetUp();
        WriteBytes(upgrade / "A.exe", "old A");
        WriteBytes(upgrade / "Dati" / "b.dat", "old b");
        WriteZip(archive, {{"A.exe", "new A"},
                           {"Dati/b.dat", "new b"},
                           {"Nuova/c.dat", "new c"},
                           {"Dati/d.dat", "new d"}});
    }
};

// Whichever move fails, the folder is as it was, and the record line names that entry and
// says why it failed, not how the clean-up after it went.
TEST_F(DurableInstallTest, AFailedMoveUndoesTheOthersAndReportsItsOwnReason) {
    const struct {
        const char* step;
        const char* entry;
    } cases[] = {{"place:1", "A.exe"}, {"place:3", "Nuova/c.dat"}, {"place:4", "Dati/d.dat"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.step);
        const Snapshot before = Everything();
        ScopedEnvironment fail("MORVANE_TEST_FAIL_AT", c.step);

        const Outcome outcome = RunExtraction(Options());

        EXPECT_EQ(outcome.code, kUnzipDiskFull);
        EXPECT_NE(outcome.error.find(std::string("\"") + c.entry + "\""), std::string::npos)
            << outcome.error;
        EXPECT_NE(outcome.error.find(std::make_error_code(std::errc::device_or_resource_busy)
                                         .message()),
                  std::string::npos)
            << outcome.error;
        EXPECT_EQ(outcome.error.find("Success"), std::string::npos) << outcome.error;
        EXPECT_EQ(Everything(), before);
    }
}

TEST_F(DurableInstallTest, APackageThatDoesNotFitFailsBeforeWriting) {
    const Snapshot before = Everything();
    // The four new files take a block each, the two replaced ones stay until the end.
    LibzipExtractor extractor([](const fs::path&) { return std::optional<std::uintmax_t>(16384); });
    RecordingCallbacks callbacks;
    std::string error;

    const std::int32_t code = extractor.Extract(Options(), callbacks, error);

    EXPECT_EQ(code, kUnzipDiskFull);
    EXPECT_NE(error.find("needs"), std::string::npos) << error;
    EXPECT_NE(error.find("16384 are free"), std::string::npos) << error;
    EXPECT_EQ(Everything(), before);
    EXPECT_TRUE(callbacks.progress.empty());
}

TEST_F(DurableInstallTest, APackageThatFitsIsInstalled) {
    LibzipExtractor extractor([](const fs::path&) { return std::optional<std::uintmax_t>(65536); });
    RecordingCallbacks callbacks;
    std::string error;

    ASSERT_EQ(extractor.Extract(Options(), callbacks, error), kUnzipOk) << error;

    EXPECT_EQ(ReadBytes(upgrade / "A.exe"), "new A");
    EXPECT_EQ(ReadBytes(upgrade / "Nuova" / "c.dat"), "new c");
}

// A journal left by a killed run is carried out before the next extraction begins, even
// without the start-up that normally does it: its files are never thrown away.
TEST_F(DurableInstallTest, AnExtractionFinishesTheJournalAKilledRunLeft) {
    const fs::path staging = upgrade / kStagingFolderName;
    ASSERT_EQ(CreateStagingFolder(upgrade), "");
    WriteBytes(StagedFilePath(staging, "0"), "new A from the killed run");
    ASSERT_EQ(WriteJournal(staging, {InstallJournal::Direction::Forward, "OTHER.zip",
                                     {{"0", "", "A.exe"}}}),
              "");
    WriteZip(archive, {{"Nuova/c.dat", "new c"}});

    const Outcome outcome = RunExtraction(Options());

    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    EXPECT_EQ(ReadBytes(upgrade / "A.exe"), "new A from the killed run");
    EXPECT_FALSE(fs::exists(staging));
}

}  // namespace
}  // namespace morvane::test
