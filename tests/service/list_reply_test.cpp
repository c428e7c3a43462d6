#include "service/list_reply.h"

#include <gtest/gtest.h>

#include <limits>

namespace morvane {
namespace {

using Lines = std::vector<std::string>;

std::string Padded(const std::string& text, std::size_t width) {
    std::string out = text.substr(0, width);
    out.resize(width, ' ');
    return out;
}

// A list record in its fixed columns: name 1-49 with column 50 blank, local file 51-99,
// column 100 blank, code 101-103, date 104-113, size 114-121 (right-aligned), time 122-129.
std::string Record(const std::string& name, const std::string& localFile, const std::string& code,
                   const std::string& date, const std::string& size, const std::string& time) {
    return Padded(name, 49) + " " + Padded(localFile, 49) + " " + Padded(code, 3) +
           Padded(date, 10) + std::string(8 - std::min<std::size_t>(8, size.size()), ' ') + size +
           Padded(time, 8);
}

std::string NumberedRecord(int i) {
    return Record("PKG" + std::to_string(i), "pkg" + std::to_string(i) + ".exe", "001",
                  "26/10/2010", std::to_string(100 + i), "10:15:00");
}

TEST(ListRecord, HelperPutsTheFieldsInTheirColumns) {
    const std::string line = Record("N", "F", "007", "26/10/2010", "12345", "10:15:00");
    ASSERT_EQ(line.size(), 129u);
    EXPECT_EQ(line.substr(100, 3), "007");
    EXPECT_EQ(line.substr(103, 10), "26/10/2010");
    EXPECT_EQ(line.substr(113, 8), "   12345");
    EXPECT_EQ(line.substr(121, 8), "10:15:00");
}

struct StripCase {
    std::string text;
    std::string stripped;
};

TEST(StripBlanks, RemovesOnlyTheSpaceCharacterAtBothEnds) {
    const StripCase cases[] = {
        {"  a b  ", "a b"},
        {"a", "a"},
        {"", ""},
        {"    ", ""},
        {"\t a \t", "\t a \t"},
        {" \r\nNO\r\n ", "\r\nNO\r\n"},
        {" \n a\n", "\n a\n"},
    };
    for (const auto& c : cases) EXPECT_EQ(StripBlanks(c.text), c.stripped) << '"' << c.text << '"';
}

TEST(IsNoDataReply, IsTrueForAnEmptyReplyAndAnErrorPage) {
    EXPECT_TRUE(IsNoDataReply(""));
    EXPECT_TRUE(IsNoDataReply("<html><body>500</body></html>"));
    EXPECT_TRUE(IsNoDataReply("<"));
    EXPECT_FALSE(IsNoDataReply("NO"));
    EXPECT_FALSE(IsNoDataReply("A<html>"));
    EXPECT_FALSE(IsNoDataReply("\n<html>"));
}

struct SplitCase {
    const char* name;
    std::string stripped;
    Lines lines;
};

TEST(SplitListLines, CutsAtLineFeeds) {
    const SplitCase cases[] = {
        {"two lines", "A\nB\n", {"A", "B"}},
        {"unterminated last line lost", "A\nB", {"A"}},
        {"no line feed at all", "A", {}},
        {"empty reply", "", {}},
        {"only a line feed", "\n", {}},
        {"leading line feed skipped", "\nA\nB\n", {"A", "B"}},
        {"only the very first line feed is skipped", "\n\nA\n", {"", "A"}},
        {"empty line between lines kept", "A\n\nB\n", {"A", "", "B"}},
        {"carriage returns kept", "A\r\nB\r\n", {"A\r", "B\r"}},
        {"blanks inside kept", " A \n B \n", {" A ", " B "}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitListLines(c.stripped), c.lines) << c.name;
}

TEST(SplitListLines, KeepsAtMostTwentyOneLines) {
    std::string reply;
    Lines first21;
    for (int i = 0; i < 25; ++i) {
        reply += "L" + std::to_string(i) + "\n";
        if (i < 21) first21.push_back("L" + std::to_string(i));
    }
    EXPECT_EQ(SplitListLines(reply), first21);
    // A leading line feed does not count toward the 21.
    EXPECT_EQ(SplitListLines("\n" + reply), first21);
    // An empty line does.
    Lines withGap(first21.begin(), first21.begin() + 20);
    withGap.insert(withGap.begin() + 1, "");
    const std::string gapped = "L0\n\n" + reply.substr(3);
    EXPECT_EQ(SplitListLines(gapped), withGap);
}

TEST(SplitListLines, HandlesLineFeedsFarBeyondSixteenBits) {
    std::string reply;
    Lines expected;
    for (int i = 0; i < 21; ++i) {
        expected.push_back(std::string(5000, static_cast<char>('a' + i)));
        reply += expected.back() + "\n";
    }
    ASSERT_GT(reply.size(), 100000u);
    EXPECT_EQ(SplitListLines(reply), expected);
}

TEST(DecodeListRecord, ReadsEveryColumn) {
    ListRecord r;
    ASSERT_TRUE(DecodeListRecord(
        Record("  GESTIONE  ", " gestione.exe", "007", "26/10/2010", "1234", "10:15:30"), r));
    EXPECT_EQ(r.name, "GESTIONE");
    EXPECT_EQ(r.localFile, "gestione.exe");
    EXPECT_EQ(r.code, "007");
    EXPECT_EQ(r.date, (CalendarDate{2010, 10, 26}));
    EXPECT_EQ(r.size, 1234);
    EXPECT_EQ(r.time, (TimeOfDay{10, 15, 30}));
}

TEST(DecodeListRecord, ReadsColumnFiftyAsPartOfBothNames) {
    const std::string line = std::string(49, 'N') + "X" + Padded("FILE", 49) + " " + "123" +
                             "01/02/2009" + "       1" + "00:00:01";
    ListRecord r;
    ASSERT_TRUE(DecodeListRecord(line, r));
    EXPECT_EQ(r.name, std::string(49, 'N') + "X");
    EXPECT_EQ(r.localFile, "XFILE");
    EXPECT_EQ(r.code, "123");
}

TEST(DecodeListRecord, TakesTheCodeAsItIs) {
    for (const std::string code : {"007", " 7 ", "AB ", "000"}) {
        ListRecord r;
        ASSERT_TRUE(DecodeListRecord(Record("N", "F", code, "01/02/2009", "1", ""), r));
        EXPECT_EQ(r.code, code);
    }
}

struct DateCase {
    std::string columns;
    std::optional<CalendarDate> date;  // none: the record is skipped
};

TEST(DecodeListRecord, ReadsTheDateDayFirstAndRefusesAnInvalidOne) {
    const DateCase cases[] = {
        {"26/10/2010", CalendarDate{2010, 10, 26}},
        {"01/02/2009", CalendarDate{2009, 2, 1}},
        {"1/2/2009  ", CalendarDate{2009, 2, 1}},
        {" 1/2/2009 ", CalendarDate{2009, 2, 1}},
        {"1/2/2009 9", CalendarDate{2009, 2, 1}},  // a time there is ignored
        {"29/02/2012", CalendarDate{2012, 2, 29}},
        {"29/02/2011", std::nullopt},
        {"31/04/2010", std::nullopt},
        {"00/01/2010", std::nullopt},
        {"01/13/2010", std::nullopt},
        {"2010/10/26", std::nullopt},
        {"26-10-2010", std::nullopt},
        {"26/10/10  ", std::nullopt},
        {"          ", std::nullopt},
        {"ABCDEFGHIJ", std::nullopt},
    };
    for (const auto& c : cases) {
        ListRecord r;
        const bool decoded = DecodeListRecord(Record("N", "F", "001", c.columns, "1", ""), r);
        EXPECT_EQ(decoded, c.date.has_value()) << c.columns;
        if (decoded && c.date) {
            EXPECT_EQ(r.date, *c.date) << c.columns;
        }
    }
}

struct SizeCase {
    std::string columns;  // exactly the eight size columns
    std::int32_t size;
};

TEST(DecodeListRecord, ReadsTheSizeLikeTheNumericValueAndRoundsIt) {
    const SizeCase cases[] = {
        {"   12345", 12345},
        {"12345   ", 12345},
        {"        ", 0},
        {"1 2 3 4 ", 1234},
        {"99999999", 99999999},
        {"  12.4  ", 12},
        {"  12.6  ", 13},
        {"  12.5  ", 12},  // a half goes to the even neighbour
        {"  13.5  ", 14},
        {"     -42", -42},
        {"123ABC  ", 123},
        {"ABC     ", 0},
        {"    9E99", std::numeric_limits<std::int32_t>::max()},
        {"   -9E99", std::numeric_limits<std::int32_t>::min()},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.columns.size(), 8u);
        const std::string line =
            Record("N", "F", "001", "01/02/2009", "", "").substr(0, 113) + c.columns + "10:00:00";
        ListRecord r;
        ASSERT_TRUE(DecodeListRecord(line, r)) << c.columns;
        EXPECT_EQ(r.size, c.size) << '"' << c.columns << '"';
    }
}

struct TimeCase {
    std::string columns;
    TimeOfDay time;
};

TEST(DecodeListRecord, ReadsTheTimeOrTakesMidnight) {
    const TimeCase cases[] = {
        {"10:15:00", {10, 15, 0}},   {"10.15.00", {10, 15, 0}}, {"10:15.30", {10, 15, 30}},
        {"23:59:59", {23, 59, 59}},  {" 9:05:00", {9, 5, 0}},   {"        ", {0, 0, 0}},
        {"10:15   ", {0, 0, 0}},     {"10:1", {0, 0, 0}},       {"", {0, 0, 0}},
        {"24:00:00", {0, 0, 0}},     {"10:60:00", {0, 0, 0}},   {"ab:cd:ef", {0, 0, 0}},
        {"10:15:00\r", {10, 15, 0}},  // column 130 is not read
    };
    for (const auto& c : cases) {
        const std::string line =
            Record("N", "F", "001", "01/02/2009", "1", "").substr(0, 121) + c.columns;
        ListRecord r;
        ASSERT_TRUE(DecodeListRecord(line, r)) << c.columns;
        EXPECT_EQ(r.time, c.time) << '"' << c.columns << '"';
    }
}

TEST(DecodeListRecord, ReadsOnlyTheColumnsAShortLineHas) {
    // The line ends inside the size columns: no time, the size from the digits there.
    const std::string line = Record("N", "F", "001", "01/02/2009", "", "").substr(0, 113) + "  12";
    ListRecord r;
    ASSERT_TRUE(DecodeListRecord(line, r));
    EXPECT_EQ(r.size, 12);
    EXPECT_EQ(r.time, TimeOfDay{});

    // Ending inside the date columns leaves no valid date.
    EXPECT_FALSE(DecodeListRecord(line.substr(0, 110), r));
    EXPECT_FALSE(DecodeListRecord("NAME ONLY", r));
    EXPECT_FALSE(DecodeListRecord("", r));
}

std::vector<std::string> Names(const std::vector<ListRecord>& records) {
    std::vector<std::string> names;
    for (const auto& r : records) names.push_back(r.name);
    return names;
}

std::vector<std::string> NamesUpTo(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) names.push_back("PKG" + std::to_string(i));
    return names;
}

struct ReplyCase {
    const char* name;
    std::string body;
    std::vector<std::string> names;
};

TEST(ListRecordsOfReply, AppliesTheReplyRules) {
    std::string twentyFive;
    for (int i = 0; i < 25; ++i) twentyFive += NumberedRecord(i) + "\n";
    const std::string a = NumberedRecord(0);
    const std::string b = NumberedRecord(1);
    const std::string bad = Record("BAD", "bad.exe", "002", "31/02/2010", "1", "");
    const std::string shifted = Record("  PKGX", "pkgx.exe", "003", "26/10/2010", "100", "");

    const ReplyCase cases[] = {
        {"two records", a + "\n" + b + "\n", NamesUpTo(2)},
        {"records from the first 21 lines only", twentyFive, NamesUpTo(21)},
        {"unterminated last record lost", a + "\n" + b, NamesUpTo(1)},
        {"leading line feed loses nothing", "\n" + a + "\n" + b + "\n", NamesUpTo(2)},
        {"empty line between records", a + "\n\n" + b + "\n", NamesUpTo(2)},
        {"CR LF line ends", a + "\r\n" + b + "\r\n", NamesUpTo(2)},
        {"blank lines between records", a + "\n     \n" + b + "\n", NamesUpTo(2)},
        {"error page", "<html>\n" + a + "\n" + b + "\n", {}},
        {"error page after blanks", "   <html>\n" + a + "\n", {}},
        {"empty reply", "", {}},
        {"only blanks", "     ", {}},
        {"NO", "NO", {}},
        {"NO with a line feed", "NO\n", {}},
        {"NO with CR LF", "NO\r\n", {}},
        {"NO lines skipped", "NO\n" + a + "\n  NO  \n" + b + "\n", NamesUpTo(2)},
        {"record with an invalid date skipped", a + "\n" + bad + "\n" + b + "\n", NamesUpTo(2)},
        {"blanks around the reply stripped", "   \n" + a + "\n" + b + "\n   ", NamesUpTo(2)},
        // Stripping takes the first record's leading blanks, which shifts its columns.
        {"first record with leading blanks lost", shifted + "\n" + b + "\n", {"PKG1"}},
    };
    for (const auto& c : cases) EXPECT_EQ(Names(ListRecordsOfReply(c.body)), c.names) << c.name;
}

TEST(ListRecordsOfReply, CountsAnEmptyLineTowardTheTwentyOne) {
    std::string body = NumberedRecord(0) + "\n\n";
    for (int i = 1; i < 25; ++i) body += NumberedRecord(i) + "\n";
    EXPECT_EQ(Names(ListRecordsOfReply(body)), NamesUpTo(20));
}

TEST(ListRecordsOfReply, SaysWhichRecordWasSkippedAndWhy) {
    const std::string a = NumberedRecord(0);
    const std::string b = NumberedRecord(1);
    auto withDate = [](const std::string& date) {
        return Record("BAD", "bad.exe", "002", date, "1", "");
    };
    // The opening line feed is line 1 of the reply, though it makes no line of the list.
    const std::string body = "\n" + a + "\n" + "NO\n" + withDate("26/10/10") + "\n\n" +
                             withDate("26-10-2010") + "\r\n" + withDate("31/02/2020") + "\n" +
                             withDate("") + "\n" + b + "\n" + withDate("2010/10/26 ") + "\n";
    const std::string field = "package date (columns 104-113)";

    std::vector<SkippedRecord> skipped;
    EXPECT_EQ(Names(ListRecordsOfReply(body, &skipped)), NamesUpTo(2));

    const std::vector<SkippedRecord> expected{
        {4, field, "\"26/10/10\" is not a day-first date dd/mm/yyyy"},
        {6, field, "\"26-10-2010\" is not a day-first date dd/mm/yyyy"},
        {7, field, "\"31/02/2020\" is no day of the calendar"},
        {8, field, "blank"},
        {10, field, "\"2010/10/26\" is not a day-first date dd/mm/yyyy"},
    };
    EXPECT_EQ(skipped.size(), expected.size());
    for (std::size_t i = 0; i < std::min(skipped.size(), expected.size()); ++i) {
        EXPECT_EQ(skipped[i].line, expected[i].line) << i;
        EXPECT_EQ(skipped[i].field, expected[i].field) << i;
        EXPECT_EQ(skipped[i].reason, expected[i].reason) << i;
    }
}

TEST(ListRecordsOfReply, SaysNothingOfLinesItNeverExamines) {
    std::string body;
    for (int i = 0; i < 21; ++i) body += NumberedRecord(i) + "\n";
    body += Record("LATE", "late.exe", "002", "26/10/10", "1", "") + "\n";  // line 22
    body += Record("OPEN", "open.exe", "003", "26/10/10", "1", "");          // no line feed
    const std::string page =
        "<html>\n" + Record("PAGE", "page.exe", "004", "26/10/10", "1", "") + "\n";

    std::vector<SkippedRecord> skipped;
    EXPECT_EQ(ListRecordsOfReply(body, &skipped).size(), 21u);
    EXPECT_TRUE(skipped.empty());
    EXPECT_TRUE(ListRecordsOfReply(page, &skipped).empty());
    EXPECT_TRUE(skipped.empty()) << "an error page";
}

TEST(ListRecordsOfReply, DecodesTheRecordsItKeeps) {
    const auto records = ListRecordsOfReply(
        Record("GESTIONE", "gestione.exe", "007", "26/10/2010", "123456", "") + "\r\n");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].localFile, "gestione.exe");
    EXPECT_EQ(records[0].code, "007");
    EXPECT_EQ(records[0].date, (CalendarDate{2010, 10, 26}));
    EXPECT_EQ(records[0].size, 123456);
    EXPECT_EQ(records[0].time, TimeOfDay{});
}

}  // namespace
}  // namespace morvane
