// The resume rules and the partial record on arbitrary bytes: a record file that a crash, a
// full disk or a planted file left, and reply headers of a broken or hostile server. The input
// is cut at NUL bytes into the fields of a record and of a reply head.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_check.h"
#include "service/resume_rules.h"

namespace {

bool HoldsControlByte(std::string_view text) {
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::vector<std::string> Fields(std::string_view text, std::size_t count) {
    std::vector<std::string> fields;
    while (fields.size() + 1 < count) {
        const std::size_t nul = text.find('\0');
        if (nul == std::string_view::npos) break;
        fields.emplace_back(text.substr(0, nul));
        text.remove_prefix(nul + 1);
    }
    fields.emplace_back(text);
    fields.resize(count);
    return fields;
}

std::int64_t NumberOf(const std::string& text) {
    std::int64_t n = 0;
    for (const unsigned char c : text) n = (n * 31 + c) % 100000;
    return n;
}

bool Same(const morvane::PartialRecord& a, const morvane::PartialRecord& b) {
    return a.url == b.url && a.validator == b.validator && a.total == b.total;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace morvane;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    // All or nothing: a text read as a record holds that record's lines and nothing else (its
    // length may be written with leading zeros), reads back the same once written again, and
    // nothing it holds could carry a header of its own into a request.
    if (const std::optional<PartialRecord> record = ParsePartialRecord(input)) {
        const std::string written = FormatPartialRecord(*record);
        MORVANE_FUZZ_CHECK(input.starts_with(written.substr(0, written.rfind('\n', written.size() - 2) + 1)));
        const std::optional<PartialRecord> again = ParsePartialRecord(written);
        MORVANE_FUZZ_CHECK(again && Same(*again, *record));
        MORVANE_FUZZ_CHECK(!record->url.empty() && !HoldsControlByte(record->url));
        MORVANE_FUZZ_CHECK(!record->validator.empty() && !HoldsControlByte(record->validator));
        MORVANE_FUZZ_CHECK(record->total >= 0);
    }

    const std::vector<std::string> f = Fields(input, 7);
    // The validator a reply gives: its strong tag or its date, never with a control byte.
    const std::string validator = ResumeValidator(f[1], f[2]);
    MORVANE_FUZZ_CHECK(validator.empty() || validator == f[1] || validator == f[2]);
    MORVANE_FUZZ_CHECK(!HoldsControlByte(validator));
    // Taken from the tag, it is a strong one (the date may be the same text as the tag).
    if (!validator.empty() && validator != f[2])
        MORVANE_FUZZ_CHECK(validator.size() >= 2 && validator.front() == '"' &&
                           validator.back() == '"');

    // Round trip: every record that is written reads back the same; one that could not be
    // read back is one the rules never write (no URL, no validator, a control byte).
    const PartialRecord written{f[0], validator, NumberOf(f[3])};
    const std::optional<PartialRecord> back = ParsePartialRecord(FormatPartialRecord(written));
    const bool readable = !written.url.empty() && !written.validator.empty() &&
                          !HoldsControlByte(written.url);
    MORVANE_FUZZ_CHECK(back.has_value() == readable);
    if (back) MORVANE_FUZZ_CHECK(Same(*back, written));

    // A Content-Range read is a range inside its total, and reads back from its own form.
    if (const std::optional<ContentRange> range = ParseContentRange(f[4])) {
        MORVANE_FUZZ_CHECK(range->first >= 0 && range->first <= range->last &&
                           range->last < range->total);
        const std::string again = "bytes " + std::to_string(range->first) + "-" +
                                  std::to_string(range->last) + "/" + std::to_string(range->total);
        const std::optional<ContentRange> reread = ParseContentRange(again);
        MORVANE_FUZZ_CHECK(reread && reread->first == range->first &&
                           reread->last == range->last && reread->total == range->total);
    }

    // Held bytes are taken up only when they are fewer than the whole of the same URL's body.
    const std::int64_t held = NumberOf(f[5]) % 2000;
    const std::optional<PartialRecord> record = back;
    if (CanResume(record, f[0], held))
        MORVANE_FUZZ_CHECK(record && held > 0 && held < record->total && record->url == f[0]);

    // A reply is appended only when it continues those very bytes up to the body's end; a
    // request for the whole is never appended to anything.
    const long status = long(NumberOf(f[6]) % 600);
    const PartialRecord continued{f[0], validator.empty() ? "\"v\"" : validator,
                                  1000 + NumberOf(f[3]) % 1000};
    const ReplyHead head{status, f[4], ResumeValidator(f[1], f[2])};
    const ReplyVerdict verdict = JudgeReply(head, held, continued);
    if (verdict == ReplyVerdict::Append) {
        const std::optional<ContentRange> range = ParseContentRange(f[4]);
        MORVANE_FUZZ_CHECK(held > 0 && status == 206 && range && range->first == held &&
                           range->total == continued.total && range->last == range->total - 1);
        MORVANE_FUZZ_CHECK(head.validator.empty() || head.validator == continued.validator);
    }
    if (held == 0)
        MORVANE_FUZZ_CHECK(verdict == ReplyVerdict::Whole || verdict == ReplyVerdict::Refused);
    if (verdict == ReplyVerdict::Whole) MORVANE_FUZZ_CHECK(status >= 200 && status <= 299);
    return 0;
}
