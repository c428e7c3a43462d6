#include "core/durable_files.h"

#include <gtest/gtest.h>

#include <set>

#include "support/scratch_folder.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

TEST(WriteNewFile, WritesTheWholeContentOfANewFile) {
    test::ScratchFolder folder;
    const fs::path file = folder.path() / "new.txt";
    const std::string content = std::string(3 << 20, 'x') + "end";

    EXPECT_EQ(WriteNewFile(file, content), "");

    EXPECT_EQ(test::ReadBytes(file), content);
}

// Whatever is already under the name, it is neither opened nor changed, and the call fails.
TEST(WriteNewFile, NeverOpensWhatIsAlreadyThere) {
    struct Case {
        const char* name;
        bool link;  // a link to a file outside; otherwise a plain file under the name
    };
    const Case cases[] = {
        {"an existing file", false},
#ifndef _WIN32
        // Links need a privilege on Windows that neither the program nor its tests have.
        {"a link to a file elsewhere", true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchFolder folder;
        test::ScratchFolder elsewhere;
        const fs::path file = folder.path() / "taken.tmp";
        const fs::path victim = elsewhere.path() / "victim";
        test::WriteBytes(victim, "victim");
        if (c.link)
            fs::create_symlink(victim, file);
        else
            test::WriteBytes(file, "there before");

        EXPECT_NE(WriteNewFile(file, "new content"), "");

        EXPECT_EQ(test::ReadBytes(victim), "victim");
        if (!c.link) {
            EXPECT_EQ(test::ReadBytes(file), "there before");
        }
    }
}

#ifndef _WIN32
TEST(WriteNewFile, ALinkToANameNotYetTakenIsNotFollowed) {
    test::ScratchFolder folder;
    test::ScratchFolder elsewhere;
    const fs::path file = folder.path() / "dangling.tmp";
    const fs::path target = elsewhere.path() / "would-be-created";
    fs::create_symlink(target, file);

    EXPECT_NE(WriteNewFile(file, "new content"), "");

    EXPECT_FALSE(fs::exists(target));
}
#endif

TEST(UnguessableName, IsSixteenHexDigitsAndDiffersEachTime) {
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string name = UnguessableName();
        ASSERT_EQ(name.size(), 16u);
        EXPECT_EQ(name.find_first_not_of("0123456789abcdef"), std::string::npos) << name;
        seen.insert(name);
    }
    EXPECT_EQ(seen.size(), 50u);
}

#ifndef _WIN32
// On Windows the folder itself needs no flush, so there is nothing to fail.
TEST(FlushToDisk, FailsForAFolderThatIsNotThere) {
    test::ScratchFolder folder;
    EXPECT_NE(FlushToDisk(folder.path() / "missing", {}), "");
    EXPECT_EQ(FlushToDisk(folder.path(), {}), "");
}
#endif

}  // namespace
}  // namespace morvane
