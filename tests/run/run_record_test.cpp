/*
 * Checks that RunRecord, a Window wrapped around another Window, writes chosen texts as timed
 * lines to a stream while the wrapped window still receives the calls. The fixture joins a record
 * to a fake window, an in-memory stream and a clock the tests can set; a test calls the record,
 * then compares the stream's text with what reached the fake. The last test runs one fixed script
 * of calls on a bare fake and on the record, and expects the same trace from both.
 */
#include "run/run_record.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "support/fake_window.h"

namespace morvane {
namespace {

using test::FakeWindow;
using test::ProgramEnded;

// A string stream that counts its flushes, so a test sees that each line leaves at once.
class CountingBuffer : public std::stringbuf {
public:
    int syncs = 0;

protected:
    // Flushing the ostream reaches this override through pubsync(), so one flush adds one to the
    // count.
    int sync() override {
        ++syncs;
        return std::stringbuf::sync();
    }
};

// getline drops the newline and accepts a last line without one, so "a\nb" and "a\nb\n" give the
// same two entries; a missing final newline goes unnoticed here.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class RunRecordTest : public ::testing::Test {
protected:
    FakeWindow inner;
    CountingBuffer buffer;
    std::ostream out{&buffer};
    DateTime clock{{2024, 3, 5}, {7, 8, 9}};
    // Declared last because members are built in order and this one takes inner and out. The
    // lambda reads clock at each call, so a test changes the time by assigning to clock.
    RunRecord record{inner, out, [this] { return clock; }};

    std::vector<std::string> Written() const { return Lines(buffer.str()); }
};

TEST_F(RunRecordTest, WritesEveryLogStatusMessageQuestionAndDiagnosticWithItsTime) {
    record.List1AddItem("Ricezione OK");
    record.SetLabelCaption(LabelId::Label4, "Download in corso..");
    // Moving the clock between calls shows that the time is taken per line, not once at
    // construction.
    clock = {{2024, 12, 31}, {23, 59, 58}};
    record.MessageBox("Aggiornamento Terminato");
    inner.answers.push_back(YesNoCancel::No);
    EXPECT_EQ(record.AskYesNoCancel("Overwrite a.txt?", "VBUnzip - File already exists"),
              YesNoCancel::No);
    record.Diagnostic("http://127.0.0.1:1/x: Connection refused");

    EXPECT_EQ(Written(), (std::vector<std::string>{
                             "05/03/2024 07:08:09 Ricezione OK",
                             "05/03/2024 07:08:09 Download in corso..",
                             "31/12/2024 23:59:58 Aggiornamento Terminato",
                             "31/12/2024 23:59:58 Overwrite a.txt?",
                             "31/12/2024 23:59:58 http://127.0.0.1:1/x: Connection refused",
                         }));
    EXPECT_EQ(buffer.syncs, 5) << "each line is flushed as it is written";

    // The window still gets every one of them.
    EXPECT_EQ(inner.log, std::vector<std::string>{"Ricezione OK"});
    EXPECT_EQ(inner.label(LabelId::Label4), "Download in corso..");
    EXPECT_EQ(inner.messageBoxes, std::vector<std::string>{"Aggiornamento Terminato"});
    // The title reaches the window, but the written line above holds the question alone.
    EXPECT_EQ(inner.CallsStartingWith("AskYesNoCancel"),
              std::vector<std::string>{
                  "AskYesNoCancel VBUnzip - File already exists | Overwrite a.txt?"});
}

TEST_F(RunRecordTest, LeavesOutWhatIsNotPartOfTheRunsStory) {
    // Label4 is written when it has text, as the test above shows, so this covers the empty
    // caption; the other labels are left out even with text.
    record.SetLabelCaption(LabelId::Label4, "");
    record.SetLabelCaption(LabelId::Label2, "ABCD");
    record.SetLabelCaption(LabelId::Label3, "Dimensione Totale Aggiornam. Bytes 10");
    record.SetPgmCaption(0, "PGM1");
    record.SetCaption("MorvaneNet - Update 1.22");
    record.ShowDetails("PGM1", "details");

    EXPECT_EQ(buffer.str(), "");
    EXPECT_EQ(inner.label(LabelId::Label2), "ABCD");
    EXPECT_EQ(inner.label(LabelId::Label3), "Dimensione Totale Aggiornam. Bytes 10");
    EXPECT_EQ(inner.label(LabelId::Label4), "");
}

TEST_F(RunRecordTest, WritesUtf8AndKeepsEachTextOnOneLine) {
    struct Case {
        std::string text;
        std::string written;
    };
    // Input is single-byte text: E0 becomes the UTF-8 pair C3 A0. A CR LF pair gives one space,
    // not two, and a lone CR or LF also gives one. Other control bytes become \x and two uppercase
    // hex digits, except tab, which stays. A backslash is not escaped, so a literal \x1B in the
    // input reads the same as an escaped ESC byte.
    const Case cases[] = {
        {"Citt\xE0 \xC8", "Citt\xC3\xA0 \xC3\x88"},
        {"a\r\nb", "a b"},
        {"a\nb\rc", "a b c"},
        {"fine\r\n", "fine "},
        // What a service may send: shown, never passed on to a terminal or a pager raw.
        {std::string("A\0B", 3), "A\\x00B"},
        {"\x1B]0;title\x07\x1B[2J", "\\x1B]0;title\\x07\\x1B[2J"},
        {"\x01\x1F\x7F", "\\x01\\x1F\\x7F"},
        {"col\tcol", "col\tcol"},
        {"C:\\Morvane\\x1B", "C:\\Morvane\\x1B"},
    };
    for (const Case& c : cases) {
        // Emptied for each case, so the comparison covers exactly one line, its closing newline
        // included.
        buffer.str("");
        record.List1AddItem(c.text);
        EXPECT_EQ(buffer.str(), "05/03/2024 07:08:09 " + c.written + "\n") << c.written;
        EXPECT_EQ(inner.log.back(), c.text) << "the window gets the text unchanged";
    }
}

// Drives every member once, so a member that does not reach the inner window, or reaches it
// with other arguments, shows up as a difference from driving the window directly.
std::vector<std::string> DriveEveryMember(Window& w) {
    w.SetCaption("MorvaneNet - Update 1.22");
    w.SetWindowStateNormal();
    w.List1AddItem("one");
    w.List1AddItem("two");
    w.List1SetListIndex(1);
    w.List1Refresh();
    w.List1Clear();
    w.List1AddItem("three");
    w.SetLabelCaption(LabelId::Label2, "AB");
    w.Label4Refresh();
    w.SetPgmCaption(3, "PGM3");
    w.SetPgmEnabled(3, true);
    w.SetPgmValue(3, 1);
    w.SetPgmBackColor(3, RowColor::Failed);
    w.SetDettagliVisible(3, true);
    w.SetCodPgmText(3, "P3");
    w.SetCommandEnabled(CommandId::Command2, false);
    w.SetTimerEnabled(TimerId::Timer2, true);
    w.MessageBox("box");
    w.DoEvents();
    w.ShowDetails("name", "text");
    // A braced list is evaluated left to right, so these calls are logged in the same order in
    // both runs.
    std::vector<std::string> results{
        w.Caption(), std::to_string(w.List1ListCount()), std::to_string(w.PgmValue(3)),
        w.CodPgmText(3), w.AskYesNoCancel("q", "t") == YesNoCancel::Cancel ? "Cancel" : "other"};
    // The fake ends the program by throwing, so this call comes last and the exit status becomes
    // one more result to compare.
    try {
        w.EndProgram(kExitHostNotFound);
    } catch (const ProgramEnded& e) {
        results.push_back("ended " + std::to_string(e.exitStatus));
    }
    return results;
}

TEST_F(RunRecordTest, ForwardsEveryMemberToTheInnerWindow) {
    FakeWindow direct;
    direct.answers.push_back(YesNoCancel::Cancel);
    // The record has no answers of its own; its question is answered from inner's queue, so both
    // fakes need the same one.
    inner.answers.push_back(YesNoCancel::Cancel);

    const std::vector<std::string> directResults = DriveEveryMember(direct);
    const std::vector<std::string> recordResults = DriveEveryMember(record);

    EXPECT_EQ(inner.calls, direct.calls);
    EXPECT_EQ(recordResults, directResults);
    // Equal results alone would also pass if neither run had ended, so the final entry is pinned
    // to its value.
    EXPECT_EQ(recordResults.back(), "ended 2");
    EXPECT_EQ(inner.shownDetails, direct.shownDetails);
}

}  // namespace
}  // namespace morvane
