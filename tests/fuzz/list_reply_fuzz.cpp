// The package list rules on arbitrary reply bodies: a broken or hostile status service, or a
// web server answering in its stead.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "core/calendar.h"
#include "service/list_reply.h"

namespace {

bool Trimmed(const std::string& text) {
    return text.empty() || (text.front() != ' ' && text.back() != ' ');
}

void CheckRecord(const morvane::ListRecord& record) {
    MORVANE_FUZZ_CHECK(morvane::IsValidDate(record.date));
    MORVANE_FUZZ_CHECK(record.time.hour >= 0 && record.time.hour < 24);
    MORVANE_FUZZ_CHECK(record.time.minute >= 0 && record.time.minute < 60);
    MORVANE_FUZZ_CHECK(record.time.second >= 0 && record.time.second < 60);
    MORVANE_FUZZ_CHECK(record.code.size() <= 3);
    MORVANE_FUZZ_CHECK(record.name.size() <= 50 && Trimmed(record.name));
    MORVANE_FUZZ_CHECK(record.localFile.size() <= 50 && Trimmed(record.localFile));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    const std::string stripped = morvane::StripBlanks(body);
    MORVANE_FUZZ_CHECK(stripped.size() <= body.size());
    MORVANE_FUZZ_CHECK(Trimmed(stripped));

    const std::vector<std::string> lines = morvane::SplitListLines(stripped);
    MORVANE_FUZZ_CHECK(lines.size() <= 21);
    for (const std::string& line : lines) MORVANE_FUZZ_CHECK(line.find('\n') == std::string::npos);

    std::vector<morvane::SkippedRecord> skipped;
    const std::vector<morvane::ListRecord> records = morvane::ListRecordsOfReply(body, &skipped);
    MORVANE_FUZZ_CHECK(records.size() + skipped.size() <= lines.size());
    MORVANE_FUZZ_CHECK(records.size() == morvane::ListRecordsOfReply(body).size());
    int previousLine = 0;
    for (const morvane::SkippedRecord& s : skipped) {
        // In order, each a line of the reply, and said in one line of the run's record.
        MORVANE_FUZZ_CHECK(s.line > previousLine);
        previousLine = s.line;
        MORVANE_FUZZ_CHECK(!s.field.empty() && !s.reason.empty());
        MORVANE_FUZZ_CHECK(morvane::DescribeSkippedRecord(s).find('\n') == std::string::npos);
    }
    if (morvane::IsNoDataReply(stripped)) MORVANE_FUZZ_CHECK(records.empty());
    for (const morvane::ListRecord& record : records) {
        CheckRecord(record);
        // A record never reaches past its line.
        MORVANE_FUZZ_CHECK(record.name.find('\n') == std::string::npos);
        MORVANE_FUZZ_CHECK(record.localFile.find('\n') == std::string::npos);
    }

    // The whole body taken as one record: whatever it holds, a record it accepts is sound.
    morvane::ListRecord record;
    if (morvane::DecodeListRecord(body, record)) CheckRecord(record);
    return 0;
}
