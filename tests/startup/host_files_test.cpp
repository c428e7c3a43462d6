#include "startup/host_files.h"

#include <gtest/gtest.h>

#include "core/paths.h"
#include "support/scratch_folder.h"

namespace morvane {
namespace {

// n quoted fields "F1" to "Fn" with the given ones replaced, one record on one line.
std::string WorkspaceRecord(int count, int hostField, const std::string& host, int workField,
                            const std::string& work, const char* separator = ",") {
    std::string line;
    for (int i = 1; i <= count; ++i) {
        if (i > 1) line += separator;
        const std::string value = i == hostField   ? host
                                  : i == workField ? work
                                                   : "F" + std::to_string(i);
        line += "\"" + value + "\"";
    }
    return line + "\r\n";
}

struct WorkspaceCase {
    const char* name;
    std::string content;
    std::string hostRoot;
    std::string workRoot;
};

TEST(ReadWorkspaceSet, TakesFieldsThreeAndSeven) {
    const WorkspaceCase cases[] = {
        {"18 fields on one line", WorkspaceRecord(18, 3, "C:\\Morvane", 7, "D:\\Lavoro"),
         "C:\\Morvane", "D:\\Lavoro"},
        {"one field a line", WorkspaceRecord(18, 3, "/srv/morvane", 7, "/srv/lavoro", "\r\n"),
         "/srv/morvane", "/srv/lavoro"},
        {"LF line ends", WorkspaceRecord(18, 3, "host", 7, "work", "\n"), "host", "work"},
        {"a comma inside a quoted root", WorkspaceRecord(18, 3, "C:\\A,B", 7, "W"), "C:\\A,B", "W"},
        {"fields after the 18th ignored", WorkspaceRecord(30, 3, "host", 7, "work"), "host",
         "work"},
        {"only three fields", WorkspaceRecord(3, 3, "host", 0, ""), "host", ""},
        {"six fields", WorkspaceRecord(6, 3, "host", 0, ""), "host", ""},
        {"empty field 3", WorkspaceRecord(18, 3, "", 7, "work"), "", "work"},
        {"unquoted fields", "a,b,host,d,e,f,work,h\r\n", "host", "work"},
        {"empty file", "", "", ""},
    };
    for (const auto& c : cases) {
        test::ScratchFolder folder;
        const std::string path = folder.text() + kWorkspaceSetPath;
        test::WriteBytes(path, c.content);
        const auto settings = ReadWorkspaceSet(path);
        ASSERT_TRUE(settings.has_value()) << c.name;
        EXPECT_EQ(settings->HostRoot, c.hostRoot) << c.name;
        EXPECT_EQ(settings->WorkRoot, c.workRoot) << c.name;
    }
}

TEST(ReadWorkspaceSet, IsEmptyWhenTheFileCannotBeOpened) {
    test::ScratchFolder folder;
    EXPECT_FALSE(ReadWorkspaceSet(folder.text() + kWorkspaceSetPath).has_value());
    // A folder standing where the file should be cannot be read as one either.
    std::filesystem::create_directories(folder.text() + kWorkspaceSetPath);
    EXPECT_FALSE(ReadWorkspaceSet(folder.text() + kWorkspaceSetPath).has_value());
}

struct CustomerCase {
    const char* name;
    std::string content;
    std::string code;
};

TEST(ReadCustomerCode, IsTheFirstFourCharactersOfTheFirstField) {
    const CustomerCase cases[] = {
        {"long field", "ABCD1234\r\n", "ABCD"},
        {"short field", "AB\r\n", "AB"},
        {"exactly four", "WXYZ\r\n", "WXYZ"},
        {"quoted like unquoted", "\"ABCD1234\"\r\n", "ABCD"},
        {"quoted short", "\"AB\"\r\n", "AB"},
        {"comma ends the field", "AB,CDEF\r\n", "AB"},
        {"comma inside quotes belongs to the field", "\"AB,CDEF\"\r\n", "AB,C"},
        {"rest of the file ignored", "ABCD1234,X,Y\r\nMORE\r\n", "ABCD"},
        {"no line end", "ABCD1234", "ABCD"},
        {"LF line end", "AB\nCD\n", "AB"},
        {"blanks around dropped", "  AB  \r\n", "AB"},
        {"blanks inside quotes kept", "\" AB\"\r\n", " AB"},
        {"accented code page bytes", "\xC0\xC8\xCC\xD2\xD9\r\n", "\xC0\xC8\xCC\xD2"},
        {"empty first field", ",ABCD\r\n", ""},
        {"empty file", "", ""},
    };
    for (const auto& c : cases) {
        test::ScratchFolder folder;
        const std::string path = folder.text() + kUidSetPath;
        test::WriteBytes(path, c.content);
        EXPECT_EQ(ReadCustomerCode(path), c.code) << c.name;
    }
}

TEST(ReadCustomerCode, IsEmptyWhenTheFileIsMissing) {
    test::ScratchFolder folder;
    EXPECT_EQ(ReadCustomerCode(folder.text() + kUidSetPath), "");
}

}  // namespace
}  // namespace morvane
