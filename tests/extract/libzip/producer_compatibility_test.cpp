// Archives as the tools on the vendor's machines write them: each producer that Debian ships
// packs one tree of files and folders, and the program must install what Info-ZIP unzip makes
// of the same archive (names, bytes, file and folder times). The producers and unzip run
// through the shell; a machine without one of them skips that producer and says which.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>

#include "deflate64_fixtures.h"
#include "extract/libzip/archive_layout.h"
#include "extract/libzip/entry_name.h"
#include "zip_fixtures.h"

namespace morvane::test {
namespace {

struct Producer {
    const char* label;
    std::vector<std::string> programs;  // each must be found on PATH
    // Run by sh in the tree to pack, with $OUT the archive to write.
    std::string command;
    // fastjar stores UTF-8 names unflagged from a DOS host: unzip takes them for code page
    // 437 and writes bytes that are no name at all ("Citt+\xE1.rpt"), where the program, as
    // libzip and Java do, reads them as UTF-8. That producer's tree keeps to ASCII names.
    bool accentedNames = true;
    // 7-Zip, as Windows does, turns times into DOS times with the offset of standard time all
    // year, and stores the exact time beside them in an NTFS field. unzip here reads the DOS
    // time (an hour early for a summer date where clocks change); the program reads the NTFS
    // time. That producer's times are held against the tree's own.
    bool exactTimes = false;
};

// Python's zipfile over the whole tree, folders included, in a stable order.
const char* const kPythonPack = R"(
import os, sys, zipfile
def pack(z):
    for root, dirs, files in os.walk('.'):
        dirs.sort()
        for name in sorted(dirs) + sorted(files):
            z.write(os.path.join(root, name))
)";

std::string PythonCommand(bool streamed) {
    std::string script = kPythonPack;
    if (streamed)
        script +=
            "with zipfile.ZipFile(sys.stdout.buffer, 'w', zipfile.ZIP_DEFLATED) as z: "
            "pack(z)\n";
    else
        script +=
            "with zipfile.ZipFile(os.environ['OUT'], 'w', zipfile.ZIP_DEFLATED) as z: "
            "pack(z)\n";
    // Through a pipe the archive cannot be sought back into: sizes and CRC go to data
    // descriptors after each entry's data.
    return std::string("python3 - <<'PY'") + (streamed ? " | cat > \"$OUT\"" : "") + "\n" + script +
           "PY";
}

const std::vector<Producer>& Producers() {
    static const std::vector<Producer> producers{
        {"zip", {"zip"}, "zip -q -r \"$OUT\" ."},
        {"zip_stored", {"zip"}, "zip -q -r -0 \"$OUT\" ."},
        {"zip_data_descriptors", {"zip"}, "zip -q -r -fd \"$OUT\" ."},
        {"zip_zip64", {"zip"}, "zip -q -r -fz \"$OUT\" ."},
        {"zip_to_a_pipe", {"zip"}, "zip -q -r - . | cat > \"$OUT\""},
        {"zip_with_standard_input",
         {"zip"},
         "zip -q -r \"$OUT\" . && printf 'read from a pipe' | zip -q \"$OUT\" -"},
        {"bsdtar", {"bsdtar"}, "bsdtar -cf \"$OUT\" --format zip ."},
        {"bsdtar_stored",
         {"bsdtar"},
         "bsdtar -cf \"$OUT\" --format zip --options zip:compression=store ."},
        {"bsdtar_to_a_pipe", {"bsdtar"}, "bsdtar -cf - --format zip . | cat > \"$OUT\""},
        {"python_zipfile", {"python3"}, PythonCommand(false)},
        {"python_zipfile_streamed", {"python3"}, PythonCommand(true)},
        {"7z", {"7z"}, "7z a -tzip \"$OUT\" . > /dev/null", true, true},
        {"7z_stored", {"7z"}, "7z a -tzip -mx=0 \"$OUT\" . > /dev/null", true, true},
        // As Windows' compressed folders write large archives.
        {"7z_deflate64",
         {"7z"},
         "7z a -tzip -mm=Deflate64 \"$OUT\" . > /dev/null",
         true,
         true},
        {"fastjar", {"fastjar"}, "fastjar -cf \"$OUT\" *", false},
    };
    return producers;
}

void PrintTo(const Producer& producer, std::ostream* out) { *out << producer.label; }

std::string Quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// Runs a shell script; its output goes to log. True when it exits with 0.
bool RunScript(const fs::path& script, const std::string& text, const fs::path& log) {
    WriteBytes(script, "set -e\nexport LC_ALL=C.UTF-8\n" + text + "\n");
    return std::system(("sh " + Quoted(script) + " > " + Quoted(log) + " 2>&1").c_str()) == 0;
}

bool Installed(const std::string& program) {
    return std::system(("command -v " + program + " > /dev/null 2>&1").c_str()) == 0;
}

struct Node {
    char type = '?';  // f file, d folder
    std::string content;
    std::time_t mtime = 0;
};

// Every file and folder below root by its UTF-8 name.
std::map<std::string, Node> Tree(const fs::path& root) {
    std::map<std::string, Node> tree;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        Node node;
        const fs::file_status status = fs::symlink_status(item.path());
        node.type = fs::is_directory(status) ? 'd' : fs::is_regular_file(status) ? 'f' : '?';
        if (node.type == 'f') node.content = ReadBytes(item.path());
        node.mtime = std::chrono::system_clock::to_time_t(
            std::chrono::file_clock::to_sys(fs::last_write_time(item.path())));
        tree[Utf8FromPath(fs::relative(item.path(), root))] = node;
    }
    return tree;
}

using Times = std::map<std::string, std::time_t>;

void SetTime(const fs::path& root, const std::string& name, std::time_t t, Times& times) {
    fs::last_write_time(root / PathFromUtf8(name), std::chrono::file_clock::from_sys(
                                                       std::chrono::system_clock::from_time_t(t)));
    times[name] = t;
}

// The tree every producer packs: nested folders, an empty one, an empty file, an accented
// name, a file dated after 2038, all with times of their own.
// Returns the times it gave them, by name.
Times MakeTree(const fs::path& root, bool accentedNames) {
    WriteBytes(root / "PGM.exe", SampleData(200000, 1));
    WriteBytes(root / "Leggimi.txt", "Aggiornamento del programma.\r\n");
    WriteBytes(root / "Vuoto.dat", "");
    const std::string accented = accentedNames ? "Citt\xC3\xA0.rpt" : "Citta.rpt";
    WriteBytes(root / PathFromUtf8(accented), "report");
    WriteBytes(root / "Futuro.txt", "dated 2040");
    WriteBytes(root / "Dati" / "tabelle.dat", SampleData(50000, 2));
    WriteBytes(root / "Dati" / "Report" / "mese.rpt", "monthly report");
    fs::create_directories(root / "Vuota");
    Times times;
    SetTime(root, "PGM.exe", 1610267400, times);      // 2021-01-10 08:30:00 UTC
    SetTime(root, "Leggimi.txt", 1625905800, times);  // 2021-07-10 08:30:00
    SetTime(root, "Vuoto.dat", 1683356888, times);
    SetTime(root, accented, 1500000000, times);
    SetTime(root, "Futuro.txt", 2208988800, times);  // 2040-01-01
    SetTime(root, "Dati/tabelle.dat", 1400000000, times);
    SetTime(root, "Dati/Report/mese.rpt", 1400003600, times);
    // Folders last, the deepest first, since writing into a folder changes its time.
    SetTime(root, "Dati/Report", 1451703844, times);  // 2016-01-02
    SetTime(root, "Dati", 1425445566, times);         // 2015-03-04
    SetTime(root, "Vuota", 1496822950, times);        // 2017-06-07
    return times;
}

class ProducerCompatibilityTest : public ::testing::TestWithParam<Producer> {
protected:
    ScratchFolder sandbox;
};

TEST_P(ProducerCompatibilityTest, InstallsWhatUnzipMakesOfTheArchive) {
#ifdef _WIN32
    GTEST_SKIP() << "the producers and unzip are run through a Unix shell";
#endif
    const Producer& producer = GetParam();
    std::vector<std::string> needed = producer.programs;
    needed.push_back("unzip");
    for (const std::string& program : needed)
        if (!Installed(program)) GTEST_SKIP() << program << " is not installed";

    const fs::path tree = sandbox.path() / "tree";
    const fs::path archive = sandbox.path() / "package.zip";
    const fs::path byUnzip = sandbox.path() / "unzip";
    const fs::path ours = sandbox.path() / "ours";
    const fs::path log = sandbox.path() / "log.txt";
    const Times times = MakeTree(tree, producer.accentedNames);
    const std::time_t started = std::time(nullptr);
    ASSERT_TRUE(RunScript(
        sandbox.path() / "pack.sh",
        "cd " + Quoted(tree) + "\nexport OUT=" + Quoted(archive) + "\n" + producer.command, log))
        << ReadBytes(log);
    ASSERT_TRUE(RunScript(sandbox.path() / "unzip.sh",
                          "unzip -q " + Quoted(archive) + " -d " + Quoted(byUnzip), log))
        << ReadBytes(log);

    const Outcome outcome = RunExtraction(InstallOptions(archive, ours));

    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    const std::map<std::string, Node> expected = Tree(byUnzip);
    const std::map<std::string, Node> installed = Tree(ours);
    std::vector<std::string> expectedNames, installedNames;
    for (const auto& [name, node] : expected) expectedNames.push_back(name);
    for (const auto& [name, node] : installed) installedNames.push_back(name);
    ASSERT_EQ(installedNames, expectedNames);
    for (const auto& [name, node] : expected) {
        SCOPED_TRACE(name);
        const Node& mine = installed.at(name);
        EXPECT_EQ(mine.type, node.type);
        EXPECT_TRUE(mine.content == node.content);
        // A folder the archive has no entry for gets the time of its extraction from either;
        // every time the archive stores must come out the same.
        if (producer.exactTimes && times.contains(name)) {
            EXPECT_EQ(mine.mtime, times.at(name));
        } else if (node.mtime < started - 2) {
            EXPECT_EQ(mine.mtime, node.mtime);
        }
    }
    // The tree's own times came through: the comparison above compared stored times, not two
    // extraction times.
    EXPECT_EQ(installed.at("PGM.exe").mtime, 1610267400);
    EXPECT_EQ(installed.at("Futuro.txt").mtime, 2208988800);
    EXPECT_EQ(installed.at("Dati").mtime, 1425445566);
}

INSTANTIATE_TEST_SUITE_P(Producers, ProducerCompatibilityTest, ::testing::ValuesIn(Producers()),
                         [](const ::testing::TestParamInfo<Producer>& info) {
                             return std::string(info.param.label);
                         });

// Deflate64 over files that use the whole 64 KiB window, larger than the decoder's ring and
// than what a writer inflates at once, and an incompressible one 7-Zip stores: the program
// must install what 7-Zip itself extracts.
TEST(SevenZipDeflate64, InstallsWhat7ZipExtracts) {
#ifdef _WIN32
    GTEST_SKIP() << "7-Zip is run through a Unix shell";
#endif
    if (!Installed("7z")) GTEST_SKIP() << "7z is not installed";
    ScratchFolder sandbox;
    const fs::path tree = sandbox.path() / "tree";
    const fs::path archive = sandbox.path() / "package.zip";
    const fs::path by7z = sandbox.path() / "7z";
    const fs::path ours = sandbox.path() / "ours";
    const fs::path log = sandbox.path() / "log.txt";
    WriteBytes(tree / "Dati" / "storico.dat", FarRepeats(3u << 20, 11));
    WriteBytes(tree / "PGM.exe", SampleData(2u << 20, 12));
    std::string noise(300000, '\0');
    std::uint32_t x = 12345;
    for (char& c : noise) c = static_cast<char>((x = x * 1664525u + 1013904223u) >> 24);
    WriteBytes(tree / "Bin" / "immagini.bin", noise);
    WriteBytes(tree / "Leggimi.txt", "Aggiornamento del programma.\r\n");
    WriteBytes(tree / "Vuoto.dat", "");
    ASSERT_TRUE(RunScript(sandbox.path() / "pack.sh",
                          "cd " + Quoted(tree) + "\n7z a -tzip -mm=Deflate64 " + Quoted(archive) +
                              " . > /dev/null",
                          log))
        << ReadBytes(log);
    ASSERT_TRUE(RunScript(sandbox.path() / "extract.sh",
                          "7z x -y -o" + Quoted(by7z) + " " + Quoted(archive) + " > /dev/null",
                          log))
        << ReadBytes(log);
    ArchiveLayout layout;
    ASSERT_EQ(ReadArchiveLayout(archive, layout).code, kUnzipOk);
    std::map<std::string, std::uint16_t> methods;
    for (const LayoutEntry& e : layout.entries) methods[e.name] = e.method;
    ASSERT_EQ(methods["Dati/storico.dat"], 9);
    ASSERT_EQ(methods["PGM.exe"], 9);

    const Outcome outcome = RunExtraction(InstallOptions(archive, ours));

    ASSERT_EQ(outcome.code, kUnzipOk) << outcome.error;
    const std::map<std::string, Node> expected = Tree(by7z);
    const std::map<std::string, Node> installed = Tree(ours);
    ASSERT_EQ(installed.size(), expected.size());
    for (const auto& [name, node] : expected) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(installed.contains(name));
        EXPECT_EQ(installed.at(name).type, node.type);
        EXPECT_TRUE(installed.at(name).content == node.content);
    }
    EXPECT_TRUE(installed.at("Dati/storico.dat").content == FarRepeats(3u << 20, 11));
}

}  // namespace
}  // namespace morvane::test
