// The archive read for its check stays, those very bytes, under the name the extraction opens,
// whatever happens meanwhile to the downloaded file.
#include "core/checked_archive.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/paths.h"
#include "support/scratch_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace morvane {
namespace {

namespace fs = std::filesystem;

std::string Content(const std::string& path) {
    std::ifstream in(PathFromText(path), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void Write(const std::string& path, const std::string& content) {
    std::ofstream out(PathFromText(path), std::ios::binary | std::ios::trunc);
    out << content;
}

std::vector<std::string> Names(const test::ScratchFolder& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder.path()))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(CheckedArchiveTest, HoldsTheBytesReadWhateverBecomesOfTheDownload) {
    test::ScratchFolder folder;
    const std::string archive = folder.text() + kSeparator + "GESTIONE.zip";
    // More than one piece of the reading.
    std::string bytes(2 * 1024 * 1024 + 3, 'x');
    bytes.back() = 'y';
    Write(archive, bytes);

    std::string taken;
    std::string why;
    std::unique_ptr<CheckedArchive> checked = CheckedArchive::Take(
        archive, [&](std::string_view piece) { taken += piece; }, why);
    ASSERT_NE(checked, nullptr) << why;
    EXPECT_EQ(taken, bytes);
    EXPECT_EQ(fs::path(PathFromText(checked->Path())).filename(), "GESTIONE.zip");

    // Overwritten in place, replaced by another file, removed: each fails where the file is
    // held (Windows), or changes only the download, not what Path() names.
    Write(archive, "PK the attacker's bytes");
    const std::string other = folder.text() + kSeparator + "other.zip";
    Write(other, "PK other bytes");
    std::error_code ec;
    fs::rename(PathFromText(other), PathFromText(archive), ec);
#ifdef _WIN32
    EXPECT_TRUE(ec) << "the held download was replaced";
    EXPECT_EQ(checked->Path(), archive);
#else
    EXPECT_FALSE(ec);
    EXPECT_NE(checked->Path(), archive);
    struct stat st {};
    ASSERT_EQ(stat(checked->Path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(stat(fs::path(checked->Path()).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
#endif
    EXPECT_EQ(Content(checked->Path()), bytes);

    checked.reset();
    // Nothing of the check stays behind.
    std::vector<std::string> expected{"GESTIONE.zip"};
#ifdef _WIN32
    expected.push_back("other.zip");
#endif
    EXPECT_EQ(Names(folder), expected);
}

TEST(CheckedArchiveTest, RefusesWhatIsNotARegularFileAndLeavesNothing) {
    test::ScratchFolder folder;
    const std::string archive = folder.text() + kSeparator + "GESTIONE.zip";
    std::string why;
    const auto take = [](std::string_view) {};
    EXPECT_EQ(CheckedArchive::Take(archive, take, why), nullptr);
    EXPECT_NE(why.find("cannot open " + archive), std::string::npos) << why;

    fs::create_directory(PathFromText(archive));
    EXPECT_EQ(CheckedArchive::Take(archive, take, why), nullptr);
    EXPECT_FALSE(ReadInPieces(archive, take, why));
    EXPECT_EQ(Names(folder), std::vector<std::string>{"GESTIONE.zip"});
#ifndef _WIN32
    fs::remove(PathFromText(archive));
    const std::string target = folder.text() + "/target.zip";
    Write(target, "PK signed bytes");
    fs::create_symlink(target, archive);
    EXPECT_EQ(CheckedArchive::Take(archive, take, why), nullptr);
    EXPECT_EQ(why, archive + " is a link");
    fs::remove(PathFromText(archive));
    ASSERT_EQ(mkfifo(archive.c_str(), 0600), 0);
    EXPECT_EQ(CheckedArchive::Take(archive, take, why), nullptr);
    EXPECT_EQ(why, archive + " is not a regular file");
    EXPECT_EQ(Names(folder), (std::vector<std::string>{"GESTIONE.zip", "target.zip"}));
#endif
}

#ifndef _WIN32
// The copy folders a killed run left are removed by the next check beside them; those of a
// run still at work, those just made, links and anything else of that name are not.
TEST(CheckedArchiveTest, TheNextCheckRemovesOnlyAbandonedCopies) {
    test::ScratchFolder folder;
    const fs::path root = folder.path();
    const auto age = [](const fs::path& p) {
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(2));
    };
    const auto makeCopyFolder = [&](const std::string& name, bool old) {
        fs::create_directory(root / name);
        Write((root / name / "GESTIONE.zip").string(), "PK left behind");
        fs::permissions(root / name, fs::perms::owner_all, fs::perm_options::replace);
        if (old) age(root / name);
    };
    makeCopyFolder(".morvane-checked-killedrun000000", true);
    makeCopyFolder(".morvane-checked-justmade0000000", false);
    // A link of that name to a folder elsewhere: neither it nor what it names is touched.
    fs::create_directory(root / "elsewhere");
    Write((root / "elsewhere" / "keep.txt").string(), "keep");
    fs::create_directory_symlink(root / "elsewhere", root / ".morvane-checked-link000000000");
    // A run at work: its copy is held.
    const std::string first = folder.text() + "/MAGAZZINO.zip";
    Write(first, "PK magazzino");
    std::string why;
    const auto take = [](std::string_view) {};
    std::unique_ptr<CheckedArchive> atWork = CheckedArchive::Take(first, take, why);
    ASSERT_NE(atWork, nullptr) << why;
    age(fs::path(atWork->Path()).parent_path());

    const std::string second = folder.text() + "/GESTIONE.zip";
    Write(second, "PK gestione");
    std::unique_ptr<CheckedArchive> next = CheckedArchive::Take(second, take, why);
    ASSERT_NE(next, nullptr) << why;

    EXPECT_FALSE(fs::exists(root / ".morvane-checked-killedrun000000"));
    EXPECT_TRUE(fs::exists(root / ".morvane-checked-justmade0000000" / "GESTIONE.zip"));
    EXPECT_TRUE(fs::is_symlink(root / ".morvane-checked-link000000000"));
    EXPECT_EQ(Content((root / "elsewhere" / "keep.txt").string()), "keep");
    EXPECT_EQ(Content(atWork->Path()), "PK magazzino");
    EXPECT_EQ(Content(next->Path()), "PK gestione");
}
#endif

}  // namespace
}  // namespace morvane
