#include "service/archive_rebuild.h"

#include <gtest/gtest.h>

#include "support/scratch_folder.h"

namespace morvane {
namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(RebuildRecordTest, ReadsBackWhatItWritesAndNothingElse) {
    RebuildRecord r{"http://h/MorvaneFtp/A.zip", "\"1-2\"", 1000, {}};
    r.done.Add(0, 10);
    r.done.Add(500, 20);
    const auto back = ParseRebuildRecord(FormatRebuildRecord(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->url, r.url);
    EXPECT_EQ(back->validator, r.validator);
    EXPECT_EQ(back->total, 1000u);
    EXPECT_EQ(back->done.Spans(), r.done.Spans());
    const std::string good = FormatRebuildRecord(r);
    for (const std::string& bad :
         {std::string("morvane rebuild 2\nu\nv\n10\n"), std::string("morvane rebuild 1\nu\n\n10\n"),
          std::string("morvane rebuild 1\nu\nv\n10\n5 6\n"),  // beyond the end
          std::string("morvane rebuild 1\nu\nv\n10\n1\n"), good.substr(0, good.size() - 1),
          // A validator or URL with a control byte would carry a header of its own into If-Range.
          std::string("morvane rebuild 1\nu\n\"v\"\r\n10\n"),
          std::string("morvane rebuild 1\nu\n\"v\"\rX-Evil: 1\n10\n"),
          std::string("morvane rebuild 1\nu\x7f\n\"v\"\n10\n")})
        EXPECT_FALSE(ParseRebuildRecord(bad)) << bad;
}

// What an attempt left is taken up by the next one for the same body only, and nothing planted
// under the rebuild's names is written through.
TEST(ArchiveRebuildTest, ContinuesTheSameBodyAndStartsAgainForAnother) {
    test::ScratchFolder folder;
    const fs::path target = folder.path() / "A.zip";
    std::string error;
    {
        auto r = ArchiveRebuild::Open(target, "u", "\"v1\"", 8, error);
        ASSERT_TRUE(r) << error;
        ASSERT_TRUE(r->Write(2, "cd", 2));
        ASSERT_TRUE(r->Save());
    }
    {
        auto r = ArchiveRebuild::Open(target, "u", "\"v1\"", 8, error);
        ASSERT_TRUE(r) << error;
        EXPECT_TRUE(r->Done().Contains(2, 2));
        ASSERT_TRUE(r->Write(0, "ab", 2));
        ASSERT_TRUE(r->Write(4, "efgh", 4));
        ASSERT_TRUE(r->Complete());
    }
    EXPECT_EQ(ReadAll(target), "abcdefgh");
    EXPECT_FALSE(fs::exists(folder.path() / "A.zip.rebuild"));
    EXPECT_FALSE(fs::exists(folder.path() / "A.zip.rebuild.record"));

    {
        auto r = ArchiveRebuild::Open(target, "u", "\"v1\"", 8, error);
        ASSERT_TRUE(r->Write(0, "zz", 2));
        ASSERT_TRUE(r->Save());
    }
    auto other = ArchiveRebuild::Open(target, "u", "\"v2\"", 8, error);
    ASSERT_TRUE(other) << error;
    EXPECT_EQ(other->Done().Bytes(), 0u);
}

#ifndef _WIN32
TEST(ArchiveRebuildTest, NeverWritesThroughALinkPlantedUnderItsName) {
    test::ScratchFolder folder;
    const fs::path target = folder.path() / "A.zip";
    const fs::path elsewhere = folder.path() / "precious.txt";
    test::WriteBytes(elsewhere, "keep me");
    fs::create_symlink(elsewhere, folder.path() / "A.zip.rebuild");
    fs::create_symlink(elsewhere, folder.path() / "A.zip.rebuild.record");
    std::string error;
    auto r = ArchiveRebuild::Open(target, "u", "\"v\"", 4, error);
    ASSERT_TRUE(r) << error;
    ASSERT_TRUE(r->Write(0, "new!", 4));
    ASSERT_TRUE(r->Save());
    ASSERT_TRUE(r->Complete());
    EXPECT_EQ(ReadAll(elsewhere), "keep me");
    EXPECT_EQ(ReadAll(target), "new!");
    // A folder under the name is left alone, and nothing is rebuilt.
    fs::create_directory(folder.path() / "B.zip.rebuild");
    test::WriteBytes(folder.path() / "B.zip.rebuild" / "inside", "x");
    EXPECT_FALSE(ArchiveRebuild::Open(folder.path() / "B.zip", "u", "\"v\"", 4, error));
    EXPECT_TRUE(fs::exists(folder.path() / "B.zip.rebuild" / "inside"));
}
#endif

}  // namespace
}  // namespace morvane
