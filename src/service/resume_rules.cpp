#include "service/resume_rules.h"

#include "service/record_text.h"

namespace morvane {

namespace {

constexpr std::string_view kRecordMagic = "morvane partial download 1";

}  // namespace

bool HasControl(std::string_view text) {
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::string FormatPartialRecord(const PartialRecord& record) {
    return std::string(kRecordMagic) + "\n" + record.url + "\n" + record.validator + "\n" +
           std::to_string(record.total) + "\n";
}

std::optional<PartialRecord> ParsePartialRecord(std::string_view text) {
    std::string_view magic, url, validator, total;
    if (!NextLine(text, magic) || magic != kRecordMagic || !NextLine(text, url) ||
        !NextLine(text, validator) || !NextLine(text, total) || !text.empty())
        return std::nullopt;
    const auto length = NonNegativeNumber<std::int64_t>(total);
    // The URL and the validator go back into a request: a record that a crash, a disk fault or
    // someone else's hand changed is not taken up when either could carry a header of its own.
    if (!length || url.empty() || validator.empty() || HasControl(url) || HasControl(validator))
        return std::nullopt;
    return PartialRecord{std::string(url), std::string(validator), *length};
}

std::string ResumeValidator(std::string_view etag, std::string_view lastModified) {
    // A weak tag ("W/...") may not name a byte range, and a value with a line break or another
    // control byte would break the record and the If-Range header it goes into.
    if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"' && !HasControl(etag))
        return std::string(etag);
    if (!lastModified.empty() && !HasControl(lastModified)) return std::string(lastModified);
    return {};
}

bool CanResume(const std::optional<PartialRecord>& record, const std::string& url,
               std::int64_t held) {
    return record && record->url == url && !record->validator.empty() && held > 0 &&
           held < record->total;
}

std::string RangeFrom(std::int64_t first) { return "bytes=" + std::to_string(first) + "-"; }

std::optional<ContentRange> ParseContentRange(std::string_view value) {
    constexpr std::string_view unit = "bytes ";
    if (!value.starts_with(unit)) return std::nullopt;
    value.remove_prefix(unit.size());
    const std::size_t dash = value.find('-');
    const std::size_t slash = value.find('/');
    if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
        return std::nullopt;
    const auto first = NonNegativeNumber<std::int64_t>(value.substr(0, dash));
    const auto last = NonNegativeNumber<std::int64_t>(value.substr(dash + 1, slash - dash - 1));
    const auto total = NonNegativeNumber<std::int64_t>(value.substr(slash + 1));
    if (!first || !last || !total || *first > *last || *last >= *total) return std::nullopt;
    return ContentRange{*first, *last, *total};
}

ReplyVerdict JudgeReply(const ReplyHead& head, std::int64_t held, const PartialRecord& record) {
    if (held == 0) {
        // A request for the whole body: any success but a partial one brings it.
        if (head.status >= 200 && head.status <= 299 && head.status != 206)
            return ReplyVerdict::Whole;
        return ReplyVerdict::Refused;
    }
    if (head.status == 206) {
        const auto range = ParseContentRange(head.contentRange);
        const bool continues = range && range->first == held && range->total == record.total &&
                               range->last == range->total - 1 &&
                               (head.validator.empty() || head.validator == record.validator);
        return continues ? ReplyVerdict::Append : ReplyVerdict::StartAgain;
    }
    // The server ignores ranges or the body changed: this is the new body, whole.
    if (head.status == 200) return ReplyVerdict::Whole;
    // The held bytes are not a beginning of the body the server has.
    if (head.status == 416) return ReplyVerdict::StartAgain;
    if (head.status >= 200 && head.status <= 299) return ReplyVerdict::StartAgain;
    return ReplyVerdict::Refused;
}

}  // namespace morvane
