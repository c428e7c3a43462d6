#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// What a cut download keeps beside the bytes it received, so that a later attempt asks only
// for the rest, and only of the very same body.
struct PartialRecord {
    std::string url;
    std::string validator;   // the body's ETag, or its Last-Modified date when it has none
    std::int64_t total = 0;  // the whole body's length
};

// The record as its small text file holds it, and back; none for a text that is not one, and
// for one whose URL or validator holds a control byte (a line break above all), which could
// never have been written and would carry a header of its own into the If-Range request.
std::string FormatPartialRecord(const PartialRecord& record);
std::optional<PartialRecord> ParsePartialRecord(std::string_view text);

// A byte that has no place in one header value: a line break would end the header and let
// what follows it be sent as a header of its own.
bool HasControl(std::string_view text);

// The validator a resumed request can name in If-Range: a strong ETag, else a Last-Modified
// date, neither holding a control byte; empty when the reply has neither, and its body cannot
// be resumed then.
std::string ResumeValidator(std::string_view etag, std::string_view lastModified);

// The record lets held bytes of url be taken up: it names that URL and a validator, and the
// bytes are fewer than the whole.
bool CanResume(const std::optional<PartialRecord>& record, const std::string& url,
               std::int64_t held);

// "bytes=N-": the rest of the body from byte N.
std::string RangeFrom(std::int64_t first);

// "bytes FIRST-LAST/TOTAL" of a 206 reply.
struct ContentRange {
    std::int64_t first = 0;
    std::int64_t last = 0;
    std::int64_t total = 0;
};
std::optional<ContentRange> ParseContentRange(std::string_view value);

enum class ReplyVerdict {
    Append,      // a 206 that continues the held bytes of the same body
    Whole,       // the whole body from its first byte: what is held goes
    StartAgain,  // nothing to take: the held bytes go and the body is asked for whole
    Refused,     // an error status
};

// How the reply to a request is taken. held is what the request asked to continue (0 for a
// whole request); record the body it continues.
struct ReplyHead {
    long status = 0;
    std::string contentRange;
    std::string validator;  // ResumeValidator of the reply's headers
};
ReplyVerdict JudgeReply(const ReplyHead& head, std::int64_t held, const PartialRecord& record);

}  // namespace morvane
