// The multipart/byteranges reading on arbitrary bodies: fed whole or a byte at a time it hands
// on the same data at the same offsets, and never more bytes than a part announced.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "service/multipart_byteranges.h"

namespace {

struct Reading {
    bool ok = true;
    bool finished = false;
    std::vector<std::pair<std::uint64_t, std::string>> data;
};

Reading Read(const std::string& body, std::size_t piece) {
    Reading r;
    morvane::MultipartByteranges parser(
        "B", [&r](std::uint64_t offset, std::uint64_t total, const char* bytes, std::size_t n) {
            MORVANE_FUZZ_CHECK(offset + n <= total);
            if (!r.data.empty() && r.data.back().first + r.data.back().second.size() == offset)
                r.data.back().second.append(bytes, n);
            else
                r.data.emplace_back(offset, std::string(bytes, n));
            return true;
        });
    for (std::size_t at = 0; at < body.size() && r.ok; at += piece)
        r.ok = parser.Feed(body.data() + at, std::min(piece, body.size() - at));
    r.finished = parser.Finished();
    return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string body(reinterpret_cast<const char*>(data), size);
    const Reading whole = Read(body, body.size() == 0 ? 1 : body.size());
    const Reading bytewise = Read(body, 1);
    MORVANE_FUZZ_CHECK(whole.ok == bytewise.ok);
    MORVANE_FUZZ_CHECK(whole.finished == bytewise.finished);
    if (whole.ok) MORVANE_FUZZ_CHECK(whole.data == bytewise.data);
    return 0;
}
