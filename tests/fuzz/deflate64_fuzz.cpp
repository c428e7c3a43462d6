// The Deflate64 decoder on arbitrary bytes, handed over whole and a byte at a time: the two
// must end the same way with the same bytes, and the output stops where the sink says.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "extract/libzip/deflate64_inflater.h"
#include "fuzz_check.h"

namespace {

class Bytes final : public morvane::Deflate64Inflater::Source {
public:
    Bytes(const std::uint8_t* data, std::size_t size, std::size_t piece)
        : m_data(data), m_size(size), m_piece(piece) {}
    std::ptrdiff_t Read(unsigned char* buffer, std::size_t size) override {
        const std::size_t n = std::min({size, m_piece, m_size - m_at});
        std::copy_n(m_data + m_at, n, buffer);
        m_at += n;
        return static_cast<std::ptrdiff_t>(n);
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_piece;
    std::size_t m_at = 0;
};

// Keeps what it is given up to a limit, so that a small input that unpacks to gigabytes
// ends soon.
class Capped final : public morvane::Deflate64Inflater::Sink {
public:
    static constexpr std::size_t kLimit = 4u << 20;
    bool Write(const unsigned char* data, std::size_t size) override {
        MORVANE_FUZZ_CHECK(size > 0);
        if (out.size() + size > kLimit) return false;
        out.append(reinterpret_cast<const char*>(data), size);
        return true;
    }
    std::string out;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static morvane::Deflate64Inflater inflater;
    using Result = morvane::Deflate64Inflater::Result;

    Bytes whole(data, size, size + 1);
    Capped wholeOut;
    const Result first = inflater.Inflate(whole, wholeOut);
    const std::string reason = inflater.Reason();
    MORVANE_FUZZ_CHECK(first != Result::kReadFailed);
    MORVANE_FUZZ_CHECK((first == Result::kDamaged) == !reason.empty());

    Bytes byByte(data, size, 1);
    Capped byByteOut;
    const Result second = inflater.Inflate(byByte, byByteOut);
    MORVANE_FUZZ_CHECK(second == first);
    MORVANE_FUZZ_CHECK(inflater.Reason() == reason);
    MORVANE_FUZZ_CHECK(byByteOut.out == wholeOut.out);
    return 0;
}
