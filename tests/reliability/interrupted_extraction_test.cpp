// An extraction killed half-way (SIGKILL, as a power cut or the task manager would end it),
// in a process of its own that runs UnzipArchive over the libzip extractor exactly as the
// install stage calls it. Every file of the installation is then either wholly old or wholly
// new, the old program file is only gone once everything else is new, and the next install
// run removes what the killed one left and installs normally.

#include <signal.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "extract/libzip/staging.h"
#include "reliability/reliability_support.h"
#include "core/texts.h"

namespace morvane::test {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kFiles = 160;
constexpr std::size_t kFileBytes = 96 * 1024;

std::string Name(int i) { return "Dati/Archivio" + std::to_string(i % 8) + "/f" + std::to_string(i) + ".dat"; }
std::string OldContent(int i) { return "old version of file " + std::to_string(i); }
std::string NewContent(int i) { return RandomBytes(kFileBytes + std::size_t(i), std::uint32_t(i)); }

Offer BigPackage() {
    Offer o{"GESTIONE", "GESTIONE.exe", "007"};
    for (int i = 0; i < kFiles; ++i) o.archive.push_back({Name(i), NewContent(i)});
    o.archive.push_back({"Nuovo.txt", "a file the old version lacked"});
    return o;
}

class InterruptedExtractionTest : public ::testing::Test {
protected:
    InterruptedExtractionTest() : m_run({BigPackage()}) {
        m_upgrade = m_run.host.hostRoot + "/Upgrade";
        m_archive = m_run.ArchivePath("GESTIONE");
        fs::copy_file(m_run.serviceFolder.path() / "archive-0.zip", m_archive);
    }

    // The old version: every other file of the package, the program file the package no longer
    // ships, and a file of the host's own.
    void InstallOldVersion() {
        fs::remove_all(m_upgrade);
        for (int i = 0; i < kFiles; i += 2) {
            fs::create_directories(fs::path(m_upgrade + "/" + Name(i)).parent_path());
            WriteBytes(m_upgrade + "/" + Name(i), OldContent(i));
        }
        WriteBytes(m_upgrade + "/Uid.set", "\"ABCD1234\"\r\n");
        WriteBytes(m_upgrade + "/GESTIONE.exe", "the old program");
        SetLastChangeLocal(m_upgrade + "/GESTIONE.exe", {{2020, 1, 1}, {}});
    }

    enum class From { Start, StagingFolder, FirstMove };

    // Kills the helper delay after the moment given: its start, the staging folder's creation,
    // or the first file it moves into place (its replaced file kept for an undo, which is done
    // for every replaced file before the first move, and its staged file gone into place).
    // True when it was still running then.
    bool ExtractAndKill(From from, std::chrono::milliseconds delay) {
        const pid_t pid = StartDriver({"extract", m_archive, m_upgrade + "/"});
        const auto started = Clock::now();
        const StagingFolder staging{fs::path(m_upgrade)};
        const auto seen = [&] {
            if (from != From::FirstMove) return fs::exists(staging.Path());
            return fs::exists(staging.BackupFile(0)) && !fs::exists(staging.StagedFile(0));
        };
        int status = 0;
        if (from != From::Start) {
            while (!seen() && Clock::now() - started < std::chrono::seconds(10) &&
                   waitpid(pid, &status, WNOHANG) == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
        std::this_thread::sleep_for(delay);
        const bool running = waitpid(pid, &status, WNOHANG) == 0;
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        return running;
    }

    // Returns whether every file is new.
    bool ExpectEveryFileWhole() {
        bool allNew = true;
        for (int i = 0; i < kFiles; ++i) {
            const auto content = ReadTextFile(m_upgrade + "/" + Name(i));
            const bool isNew = content == NewContent(i);
            const bool isOld = i % 2 == 0 ? content == OldContent(i) : !content.has_value();
            EXPECT_TRUE(isNew || isOld) << Name(i) << " is neither the old nor the new file ("
                                        << (content ? content->size() : 0) << " bytes)";
            allNew = allNew && isNew;
        }
        const auto added = ReadTextFile(m_upgrade + "/Nuovo.txt");
        EXPECT_TRUE(!added || *added == "a file the old version lacked");
        allNew = allNew && added.has_value();
        EXPECT_EQ(ReadTextFile(m_upgrade + "/Uid.set"), std::optional<std::string>("\"ABCD1234\"\r\n"));
        // The old program file goes last, once every entry is in place.
        const auto program = ReadTextFile(m_upgrade + "/GESTIONE.exe");
        EXPECT_TRUE(program ? *program == "the old program" : allNew)
            << "the old program is gone while the new version is not complete";
        // Nothing else is left about but the staging folder.
        for (const auto& entry : fs::directory_iterator(m_upgrade)) {
            const std::string name = entry.path().filename().string();
            EXPECT_TRUE(name == "Dati" || name == "Nuovo.txt" || name == "Uid.set" ||
                        name == "GESTIONE.exe" || name == kStagingFolderName)
                << name << " left in the upgrade folder";
        }
        return allNew;
    }

    ShortTimeouts m_timeouts;
    LiveRun m_run;
    std::string m_upgrade;
    std::string m_archive;
};

TEST_F(InterruptedExtractionTest, KilledAtAnyMomentLeavesEveryFileWholeAndTheNextRunInstalls) {
    struct Kill {
        From from;
        int ms;
    };
    const std::vector<Kill> kills = {
        {From::Start, 5},          {From::Start, 40},          {From::StagingFolder, 1},
        {From::StagingFolder, 6},  {From::StagingFolder, 25},  {From::StagingFolder, 100},
        {From::FirstMove, 0},      {From::FirstMove, 1}};
    const char* kFromName[] = {"it started", "the staging folder appeared", "the first move"};
    int caughtWorking = 0;
    int halfMoved = 0;
    for (const Kill& k : kills) {
        SCOPED_TRACE("killed " + std::to_string(k.ms) + " ms after " + kFromName[int(k.from)]);
        InstallOldVersion();
        if (ExtractAndKill(k.from, std::chrono::milliseconds(k.ms))) ++caughtWorking;
        const bool allNew = ExpectEveryFileWhole();
        if (!allNew && ReadTextFile(m_upgrade + "/" + Name(0)) == NewContent(0)) ++halfMoved;
    }
    // The moves take a few milliseconds: kill at the first one until two kills have come in
    // the middle of them (a loaded machine may let the helper finish before the kill).
    for (int attempt = 0; attempt < 15 && halfMoved < 2; ++attempt) {
        SCOPED_TRACE("killed at the first move, attempt " + std::to_string(attempt));
        InstallOldVersion();
        ExtractAndKill(From::FirstMove, std::chrono::milliseconds(0));
        const bool allNew = ExpectEveryFileWhole();
        if (!allNew && ReadTextFile(m_upgrade + "/" + Name(0)) == NewContent(0)) ++halfMoved;
    }
    // A test whose kills all came too late would prove nothing.
    EXPECT_GE(caughtWorking, 3) << "the extraction was over before most kills";
    EXPECT_GE(halfMoved, 1) << "no kill came in the middle of the moves";

    InstallOldVersion();
    ASSERT_TRUE(ExtractAndKill(From::StagingFolder, std::chrono::milliseconds(0)));
    ExpectEveryFileWhole();
    std::cout << caughtWorking << " of " << kills.size() << " kills caught the extraction, "
              << halfMoved << " of them half-way through the moves\n";

    // The last kill came as soon as the staging folder appeared: the next install run removes
    // it and installs everything, as any other run would.
    ASSERT_TRUE(fs::exists(fs::path(m_upgrade) / kStagingFolderName))
        << "the last kill did not catch the extraction unpacking";
    m_run.Load();
    ASSERT_FALSE(m_run.Check().has_value());
    EXPECT_EQ(m_run.Install(), std::optional<int>(kExitNormal));

    EXPECT_EQ(m_run.window.rows[0].color, RowColor::Installed);
    EXPECT_EQ(m_run.Requests("TIPO=S&CODP=007").size(), 1u);
    EXPECT_FALSE(fs::exists(fs::path(m_upgrade) / kStagingFolderName));
    EXPECT_FALSE(fs::exists(m_upgrade + "/GESTIONE.exe"));
    for (int i = 0; i < kFiles; ++i)
        EXPECT_TRUE(ReadTextFile(m_upgrade + "/" + Name(i)) == NewContent(i)) << Name(i);
}

// A download killed half-way never leaves a partial archive under the archive's own name, so the
// extraction can never take one for a package; the next download replaces what it left.
// The program killed in the middle of a download leaves no archive under its name; the next
// download asks only for the rest of the same body, and the archive is whole.
TEST(InterruptedDownload, KilledHalfWayKeepsWhatCameAndTheNextDownloadResumesIt) {
    ShortTimeouts timeouts;
    Offer offer{"GESTIONE", "GESTIONE.exe", "007"};
    // Three write buffers of the adapter, dripping in for about a second.
    offer.archive = {{"Dati/grande.dat", RandomBytes(3 * 1024 * 1024, 3)}};
    LiveRun run({offer});
    run.service->setFault("/MorvaneFtp/GESTIONE.zip",
                          tools::Fault::Drip(64 * 1024, std::chrono::milliseconds(20)));
    const std::string file = run.ArchivePath("GESTIONE");
    const std::string url = run.service->downloadBaseUrl() + "GESTIONE.zip";

    const pid_t pid = StartDriver({"download", url, file});
    const fs::path partial = run.host.workRoot + "/Temp/.morvane-partial/GESTIONE.zip";
    const auto started = Clock::now();
    while ((!fs::exists(partial) || fs::file_size(partial) == 0) &&
           Clock::now() - started < std::chrono::seconds(10))
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The first buffer is on disk, two thirds of the body are still to come: the kill.
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, WNOHANG), 0) << "the download was over before the kill";
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);

    EXPECT_FALSE(fs::exists(file));
    const auto held = fs::file_size(partial);
    ASSERT_GT(held, 0u);
    run.service->clearFaults();
    EXPECT_EQ(RunDriver({"download", url, file}), std::optional<int>(0));
    EXPECT_EQ(ReadTextFile(file), ReadTextFile(run.serviceFolder.path() / "archive-0.zip"));
    EXPECT_FALSE(fs::exists(partial.parent_path()));
    const auto asked = run.Requests("GESTIONE.zip");
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_NE(asked[1].find("Range: bytes=" + std::to_string(held) + "- If-Range: \""),
              std::string::npos)
        << asked[1];
}

}  // namespace
}  // namespace morvane::test
