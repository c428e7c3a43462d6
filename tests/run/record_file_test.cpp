#include "run/record_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/paths.h"
#include "run/run_record.h"
#include "support/fake_window.h"
#include "support/scratch_folder.h"

namespace morvane {
namespace {

TEST(RecordFilePath, IsTheLogInTheStartUpTempFolder) {
    EXPECT_EQ(RecordFilePath("base"),
              std::string("base") + kSeparator + "Temp" + kSeparator + "morvane-update.log");
}

TEST(AppendingFileBuffer, KeepsTheLinesUntilTheFolderExistsThenAppendsInOrder) {
    test::ScratchFolder folder;
    const std::string path = RecordFilePath(folder.text());
    AppendingFileStream out(path);

    out << "first\n" << std::flush;
    EXPECT_FALSE(std::filesystem::exists(PathFromText(path))) << "no folder, no file";
    EXPECT_EQ(out.Pending(), 6u);

    std::filesystem::create_directory(folder.path() / "Temp");
    out << "second\n" << std::flush;
    EXPECT_EQ(test::ReadBytes(PathFromText(path)), "first\nsecond\n");
    EXPECT_EQ(out.Pending(), 0u);
}

TEST(AppendingFileBuffer, AppendsToWhatEarlierRunsWroteAndClosesTheFileBetweenLines) {
    test::ScratchFolder folder;
    std::filesystem::create_directory(folder.path() / "Temp");
    const std::string path = RecordFilePath(folder.text());
    test::WriteBytes(PathFromText(path), "earlier run\n");
    AppendingFileStream out(path);
    out << "one\n" << std::flush;
    // Nothing is held open: the file can be replaced between two lines.
    std::filesystem::remove(PathFromText(path));
    out << "two\n" << std::flush;
    EXPECT_EQ(test::ReadBytes(PathFromText(path)), "two\n");
}

TEST(AppendingFileBuffer, TakesTheRunRecordsLinesAsStandardErrorWould) {
    test::ScratchFolder folder;
    std::filesystem::create_directory(folder.path() / "Temp");
    const std::string path = RecordFilePath(folder.text());
    const auto now = [] { return DateTime{{2026, 12, 19}, {4, 5, 6}}; };

    test::FakeWindow toFile;
    AppendingFileStream file(path);
    RunRecord fileRecord(toFile, file, now);
    test::FakeWindow toStream;
    std::ostringstream stream;
    RunRecord streamRecord(toStream, stream, now);
    for (RunRecord* record : {&fileRecord, &streamRecord}) {
        record->List1AddItem("Ricezione Status in corso...Attendere");
        record->Diagnostic("Perch\xE9 no\r\nriga due");  // Windows-1252 e acute
    }
    const std::string lines = test::ReadBytes(PathFromText(path));
    EXPECT_EQ(lines, stream.str());
    EXPECT_EQ(lines,
              "19/12/2026 04:05:06 Ricezione Status in corso...Attendere\n"
              "19/12/2026 04:05:06 Perch\xC3\xA9 no riga due\n");
}

}  // namespace
}  // namespace morvane
