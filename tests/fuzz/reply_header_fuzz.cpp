// The header lines of a download's reply on arbitrary bytes, cut into lines as libcurl hands
// them over: a broken or hostile server, a proxy, or the plain-HTTP line changed on its way.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "service/reply_header.h"

namespace {

bool HoldsControlByte(std::string_view text) {
    for (const unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

struct Snapshot {
    long status;
    std::int64_t length;
    std::string range, etag, lastModified, validator;

    explicit Snapshot(const morvane::ReplyHeader& h)
        : status(h.Status()),
          length(h.ContentLength()),
          range(h.ContentRange()),
          etag(h.ETag()),
          lastModified(h.LastModified()),
          validator(h.Head().validator) {}

    bool operator==(const Snapshot&) const = default;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    morvane::ReplyHeader header;
    int ends = 0;
    bool snapshotTaken = false;
    Snapshot atEnd(header);
    while (!input.empty()) {
        const std::size_t lf = input.find('\n');
        const std::string_view line = lf == std::string_view::npos ? input : input.substr(0, lf + 1);
        input.remove_prefix(line.size());
        if (header.Take(line)) ++ends;
        if (header.Ended() && !snapshotTaken) {
            atEnd = Snapshot(header);
            snapshotTaken = true;
        }
        // Once the header of the reply whose body follows has ended, nothing changes it.
        if (snapshotTaken) MORVANE_FUZZ_CHECK(Snapshot(header) == atEnd);

        const Snapshot now(header);
        MORVANE_FUZZ_CHECK(now.status >= 0 && now.status <= 999);
        MORVANE_FUZZ_CHECK(now.length >= -1);
        // The validator goes into a later request: never a byte that could end its header.
        MORVANE_FUZZ_CHECK(!HoldsControlByte(now.validator));
        // Values come without the line end they arrived with.
        for (const std::string* value : {&now.range, &now.etag, &now.lastModified})
            MORVANE_FUZZ_CHECK(value->empty() || (value->back() != '\n' && value->back() != '\r' &&
                                                  value->front() != ' '));
    }
    MORVANE_FUZZ_CHECK(ends <= 1);
    MORVANE_FUZZ_CHECK(header.Ended() == (ends == 1));
    if (header.Ended()) MORVANE_FUZZ_CHECK(header.LatestEnded());
    return 0;
}
