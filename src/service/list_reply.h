#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/calendar.h"

namespace morvane {

// Removes the space character at both ends; tabs and line ends stay.
std::string StripBlanks(std::string_view text);

// True for a stripped reply that carries no data: empty, or an error page (first character
// "<").
bool IsNoDataReply(std::string_view stripped);

// Cuts a stripped list reply at line feeds: at most 21 lines, a leading line feed skipped,
// text after the last line feed dropped, carriage returns kept.
std::vector<std::string> SplitListLines(std::string_view stripped);

// One line of the package list, read from its fixed columns.
struct ListRecord {
    std::string name;       // columns 1-50, trimmed
    std::string localFile;  // columns 50-99, trimmed
    std::string code;       // columns 101-103, as they are
    CalendarDate date;      // columns 104-113
    std::int32_t size = 0;  // columns 114-121
    TimeOfDay time;         // columns 122-129, midnight when not a time
};

// Decodes one record; false when its date columns do not hold a valid date (the record is
// then skipped).
bool DecodeListRecord(std::string_view line, ListRecord& record);

// A list record that was skipped because a field of it could not be read.
struct SkippedRecord {
    int line = 0;        // its line in the reply, from 1
    std::string field;   // which field, with its columns
    std::string reason;  // what is wrong with it, quoting the columns
    bool operator==(const SkippedRecord&) const = default;
};

// The records of a list reply body in order: stripped, judged, split, "NO" and empty lines
// skipped, undecodable records skipped. When skipped is given, it receives one entry for
// each undecodable record, in order.
std::vector<ListRecord> ListRecordsOfReply(std::string_view body,
                                           std::vector<SkippedRecord>* skipped = nullptr);

// One line for the run's record, so that the vendor can find the fault in the service.
std::string DescribeSkippedRecord(const SkippedRecord& skipped);

}  // namespace morvane
