#include "core/regular_file.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "support/scratch_folder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace morvane {
namespace {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::ScratchFolder;
using test::WriteBytes;

TEST(ReadRegularFile, ReadsEveryByteOfAFileAndNothingOfWhatIsNone) {
    ScratchFolder folder;
    const fs::path file = folder.path() / "Uid.set";
    const std::string bytes("AB12,x\r\n\x00\xFF", 10);
    WriteBytes(file, bytes);
    std::string large;
    for (int i = 0; i < 5000; ++i) large += std::to_string(i) + ",";
    WriteBytes(folder.path() / "large.set", large);

    EXPECT_EQ(ReadRegularFile(file), bytes);
    EXPECT_EQ(ReadRegularFile(folder.path() / "large.set"), large);
    EXPECT_EQ(ReadRegularFile(folder.path() / "missing.set"), std::nullopt);
    EXPECT_EQ(ReadRegularFile(folder.path()), std::nullopt);
}

TEST(AppendToRegularFile, CreatesTheFileThenAppendsAndWaitsForAMissingFolder) {
    ScratchFolder folder;
    const fs::path file = folder.path() / "Temp" / "morvane-update.log";
    EXPECT_EQ(AppendToRegularFile(file, "early\n"), AppendOutcome::FolderMissing);
    EXPECT_FALSE(fs::exists(folder.path() / "Temp"));

    fs::create_directory(folder.path() / "Temp");
    EXPECT_EQ(AppendToRegularFile(file, "one\n"), AppendOutcome::Appended);
    EXPECT_EQ(AppendToRegularFile(file, std::string("two\0\n", 5)), AppendOutcome::Appended);
    EXPECT_EQ(ReadBytes(file), std::string("one\ntwo\0\n", 9));

    fs::create_directory(folder.path() / "Temp" / "folder.log");
    EXPECT_EQ(AppendToRegularFile(folder.path() / "Temp" / "folder.log", "x"),
              AppendOutcome::Refused);
}

#ifndef _WIN32

// Runs action, which must not wait on the FIFO. Should it wait after all, the FIFO's other end
// is opened after a few seconds so that the test ends, and the test fails.
void WithoutWaitingOn(const fs::path& fifo, const std::function<void()>& action) {
    std::packaged_task<void()> task(action);
    std::future<void> done = task.get_future();
    std::thread worker(std::move(task));
    if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
        ADD_FAILURE() << "waited on the FIFO " << fifo;
        const int other = open(fifo.c_str(), O_RDWR | O_NONBLOCK);
        worker.join();
        if (other >= 0) close(other);
        return;
    }
    worker.join();
}

TEST(RegularFileOnly, AFifoIsNeitherWaitedOnNorReadNorWritten) {
    ScratchFolder folder;
    const fs::path fifo = folder.path() / "Workspace.set";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    WithoutWaitingOn(fifo, [&] { EXPECT_EQ(ReadRegularFile(fifo), std::nullopt); });
    WithoutWaitingOn(fifo, [&] { EXPECT_EQ(AppendToRegularFile(fifo, "x\n"), AppendOutcome::Refused); });

    // With a reader at the other end the open would succeed: the FIFO is still not written.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    WithoutWaitingOn(fifo, [&] { EXPECT_EQ(AppendToRegularFile(fifo, "x\n"), AppendOutcome::Refused); });
    char byte;
    EXPECT_EQ(read(reader, &byte, 1), 0) << "something was written into the FIFO";
    close(reader);

    // A device reads without end; it is not read at all.
    EXPECT_EQ(ReadRegularFile("/dev/zero"), std::nullopt);
}

TEST(AppendToRegularFile, NeverWritesThroughALinkAtTheFileOrItsFolder) {
    ScratchFolder folder;
    const fs::path outside = folder.path() / "outside";
    fs::create_directory(outside);
    WriteBytes(outside / ".profile", "original\n");
    const fs::path temp = folder.path() / "Temp";
    fs::create_directory(temp);

    fs::create_symlink(outside / ".profile", temp / "symbolic.log");
    fs::create_hard_link(outside / ".profile", temp / "hard.log");
    fs::create_symlink(outside / "created.log", temp / "dangling.log");
    fs::create_directory_symlink(outside, folder.path() / "LinkedTemp");
    const struct {
        const char* what;
        fs::path file;
    } cases[] = {
        {"symbolic link to a file", temp / "symbolic.log"},
        {"hard link to a file", temp / "hard.log"},
        {"link to a file not there yet", temp / "dangling.log"},
        {"folder that is a link", folder.path() / "LinkedTemp" / ".profile"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(AppendToRegularFile(c.file, "planted text\n"), AppendOutcome::Refused);
    }
    EXPECT_EQ(ReadBytes(outside / ".profile"), "original\n");
    EXPECT_FALSE(fs::exists(outside / "created.log"));
}

TEST(ReadRegularFile, FollowsALinkToARegularFileOnly) {
    ScratchFolder folder;
    WriteBytes(folder.path() / "real.set", "AB12\r\n");
    fs::create_symlink(folder.path() / "real.set", folder.path() / "linked.set");
    ASSERT_EQ(mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink(folder.path() / "fifo", folder.path() / "to-fifo.set");

    EXPECT_EQ(ReadRegularFile(folder.path() / "linked.set"), "AB12\r\n");
    WithoutWaitingOn(folder.path() / "fifo", [&] {
        EXPECT_EQ(ReadRegularFile(folder.path() / "to-fifo.set"), std::nullopt);
    });
}

#endif

}  // namespace
}  // namespace morvane
