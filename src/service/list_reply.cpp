#include "service/list_reply.h"

#include <cmath>
#include <limits>
#include <utility>

#include "service/numeric_value.h"

namespace morvane {

namespace {

constexpr std::size_t kMaxListLines = 21;

// The characters of 1-based columns first to last that the line has (possibly none).
std::string_view Columns(std::string_view line, std::size_t first, std::size_t last) {
    if (line.size() < first) return {};
    return line.substr(first - 1, last - first + 1);
}

std::int32_t RoundedSize(double value) {
    // Rounded to the nearest whole number, a half to the even one, as the host platform
    // assigns a number to a 32-bit integer; a size beyond that range is held at its limit.
    constexpr double kLowest = std::numeric_limits<std::int32_t>::min();
    constexpr double kHighest = std::numeric_limits<std::int32_t>::max();
    const double rounded = std::nearbyint(value);
    if (rounded <= kLowest) return std::numeric_limits<std::int32_t>::min();
    if (rounded >= kHighest) return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(rounded);
}

struct NumberedLine {
    int number;  // the line's number in the reply, from 1
    std::string text;
};

std::vector<NumberedLine> SplitNumberedLines(std::string_view stripped) {
    std::vector<NumberedLine> lines;
    std::size_t start = 0;
    // Stripping takes only blanks, never a line feed: the numbers are the reply's own.
    int number = 1;
    while (start < stripped.size()) {
        const std::size_t lineFeed = stripped.find('\n', start);
        if (lineFeed == std::string_view::npos) break;  // an unterminated last line is not used
        // A line feed that opens the reply makes no line, so it does not count toward the 21.
        if (lineFeed != 0 && lines.size() < kMaxListLines)
            lines.push_back({number, std::string(stripped.substr(start, lineFeed - start))});
        start = lineFeed + 1;
        ++number;
    }
    return lines;
}

// The date columns as they are read: only the date counts, anything after a blank inside
// them is ignored.
std::string DateText(std::string_view line) {
    const std::string dateText = StripBlanks(Columns(line, 104, 113));
    return dateText.substr(0, dateText.find(' '));
}

// Digits, "/", digits, "/", four digits: the form of a day-first date, valid or not.
bool HasDayFirstForm(std::string_view text) {
    auto digits = [&text](std::size_t least, std::size_t most) {
        std::size_t n = 0;
        while (n < text.size() && n < most && text[n] >= '0' && text[n] <= '9') ++n;
        text.remove_prefix(n);
        return n >= least;
    };
    auto slash = [&text] {
        if (text.empty() || text.front() != '/') return false;
        text.remove_prefix(1);
        return true;
    };
    return digits(1, 2) && slash() && digits(1, 2) && slash() && digits(4, 4) && text.empty();
}

SkippedRecord InvalidDate(int line, std::string_view text) {
    const std::string columns = StripBlanks(Columns(text, 104, 113));
    std::string reason;
    if (columns.empty()) {
        reason = "blank";
    } else if (HasDayFirstForm(DateText(text))) {
        reason = "\"" + columns + "\" is no day of the calendar";
    } else {
        reason = "\"" + columns + "\" is not a day-first date dd/mm/yyyy";
    }
    return {line, "package date (columns 104-113)", reason};
}

}  // namespace

std::string StripBlanks(std::string_view text) {
    const std::size_t first = text.find_first_not_of(' ');
    if (first == std::string_view::npos) return std::string();
    const std::size_t last = text.find_last_not_of(' ');
    return std::string(text.substr(first, last - first + 1));
}

bool IsNoDataReply(std::string_view stripped) {
    return stripped.empty() || stripped.front() == '<';
}

std::vector<std::string> SplitListLines(std::string_view stripped) {
    std::vector<std::string> lines;
    for (NumberedLine& line : SplitNumberedLines(stripped)) lines.push_back(std::move(line.text));
    return lines;
}

bool DecodeListRecord(std::string_view line, ListRecord& record) {
    const auto date = ParseDayFirstDate(DateText(line));
    if (!date) return false;

    record.name = StripBlanks(Columns(line, 1, 50));
    record.localFile = StripBlanks(Columns(line, 50, 99));
    record.code = std::string(Columns(line, 101, 103));
    record.date = *date;
    record.size = RoundedSize(NumericValue(Columns(line, 114, 121)));
    record.time = ParseTimeOfDay(Columns(line, 122, 129)).value_or(TimeOfDay{});
    return true;
}

std::vector<ListRecord> ListRecordsOfReply(std::string_view body,
                                           std::vector<SkippedRecord>* skipped) {
    std::vector<ListRecord> records;
    const std::string stripped = StripBlanks(body);
    if (IsNoDataReply(stripped)) return records;
    for (const NumberedLine& line : SplitNumberedLines(stripped)) {
        const std::string text = StripBlanks(line.text);
        if (text.empty() || text == "NO") continue;
        ListRecord record;
        if (DecodeListRecord(line.text, record)) {
            records.push_back(std::move(record));
        } else if (skipped != nullptr) {
            skipped->push_back(InvalidDate(line.number, line.text));
        }
    }
    return records;
}

std::string DescribeSkippedRecord(const SkippedRecord& skipped) {
    return "Package list, line " + std::to_string(skipped.line) + " skipped: " + skipped.field +
           ": " + skipped.reason;
}

}  // namespace morvane
