// An extraction killed outright (as by a power cut or the task manager) leaves each file of
// the installation whole, old or new, and the next run cleans up and installs. The killing
// takes a child process, so this file is for POSIX systems.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "zip_fixtures.h"

namespace morvane::test {
namespace {

class InterruptedRunTest : public ExtractionTest {
protected:
    static constexpr int kFiles = 300;

    static std::string Name(int i) { return "Dati/f" + std::to_string(i) + ".dat"; }
    static std::string OldContent(int i) { return "old " + std::to_string(i); }
    static std::string NewContent(int i) { return SampleData(8000 + 37 * i, i); }

    void SetUp() override {
        ExtractionTest::SetUp();
        std::vector<ZipItem> items;
        for (int i = 0; i < kFiles; ++i) items.push_back({Name(i), NewContent(i)});
        items.push_back({"nuovo.txt", "a file the old version lacked"});
        WriteZip(archive, items);
    }

    void InstallOldVersion() {
        fs::remove_all(upgrade);
        for (int i = 0; i < kFiles; i += 2) WriteBytes(upgrade / Name(i), OldContent(i));
    }

    // Each file is what the old version had or what the archive has, never anything between.
    void ExpectEveryFileWhole() {
        for (int i = 0; i < kFiles; ++i) {
            const fs::path path = upgrade / Name(i);
            if (i % 2 != 0 && !fs::exists(path)) continue;
            const std::string content = ReadBytes(path);
            EXPECT_TRUE(content == NewContent(i) || (i % 2 == 0 && content == OldContent(i)))
                << Name(i) << " is neither old nor new (" << content.size() << " bytes)";
        }
        if (fs::exists(upgrade / "nuovo.txt")) {
            EXPECT_EQ(ReadBytes(upgrade / "nuovo.txt"), "a file the old version lacked");
        }
    }

    void ExpectNextRunInstalls() {
        const Outcome outcome = RunExtraction(Options());
        ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
        EXPECT_FALSE(fs::exists(upgrade / ".morvane-staging"));
        for (int i = 0; i < kFiles; ++i) EXPECT_TRUE(ReadBytes(upgrade / Name(i)) == NewContent(i));
    }

    // Runs the extraction in a child; ready, when given, is called in the child at each
    // progress report and may stop it there.
    pid_t StartChild(const std::function<void(std::int64_t done)>& ready) {
        const pid_t pid = fork();
        if (pid == 0) {
            RecordingCallbacks callbacks;
            if (ready) callbacks.onProgress = [&](std::int64_t done, std::int64_t) { ready(done); };
            const Outcome outcome = RunExtraction(Options(), callbacks);
            _exit(outcome.code == kUnzipOk ? 0 : 1);
        }
        return pid;
    }

    static void Kill(pid_t pid) {
        kill(pid, SIGKILL);
        int status = 0;
        waitpid(pid, &status, 0);
    }
};

TEST_F(InterruptedRunTest, KilledWhileUnpackingLeavesTheOldVersionAndTheNextRunInstalls) {
    InstallOldVersion();
    const Snapshot before = TakeSnapshot(upgrade / "Dati");
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t pid = StartChild([&](std::int64_t done) {
        if (done == 0) return;
        // Part of the data is in the staging folder: tell the test, and wait to be killed.
        const char ready = 'x';
        if (write(fds[1], &ready, 1) != 1) _exit(2);
        for (;;) pause();
    });
    ASSERT_GT(pid, 0);
    char ready = 0;
    ASSERT_EQ(read(fds[0], &ready, 1), 1);
    Kill(pid);
    close(fds[0]);
    close(fds[1]);

    EXPECT_TRUE(fs::exists(upgrade / ".morvane-staging")) << "the run was not caught unpacking";
    EXPECT_EQ(TakeSnapshot(upgrade / "Dati"), before);
    EXPECT_FALSE(fs::exists(upgrade / "nuovo.txt"));
    ExpectNextRunInstalls();
}

// The moments span the whole run on this kind of machine: before the staging folder exists,
// while unpacking, in the middle of the moves, and after the end.
TEST_F(InterruptedRunTest, KilledAtAnyMomentLeavesEveryFileWhole) {
    for (int delayMs : {0, 1, 2, 3, 5, 8, 12, 18, 25, 35, 50, 80}) {
        SCOPED_TRACE("killed after " + std::to_string(delayMs) + " ms");
        InstallOldVersion();
        const pid_t pid = StartChild(nullptr);
        ASSERT_GT(pid, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        Kill(pid);
        ExpectEveryFileWhole();
    }
    ExpectNextRunInstalls();
}

}  // namespace
}  // namespace morvane::test
