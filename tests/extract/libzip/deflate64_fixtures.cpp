/*
 * Builds the data the Deflate64 tests decode: a seeded byte sequence that repeats itself from
 * beyond 32 KiB, and an archive compiled into the program as a byte array.
 */
#include "deflate64_fixtures.h"

#include <algorithm>
#include <random>

namespace morvane::test {

namespace {

#define MORVANE_EMBEDDED_ARCHIVE(name, ...) constexpr unsigned char k_##name[] = {__VA_ARGS__};
#include "embedded_archives.inc"
#undef MORVANE_EMBEDDED_ARCHIVE

}  // namespace

std::string FarRepeats(std::size_t size, std::uint32_t seed) {
    constexpr std::size_t kHead = 60u << 10;
    constexpr std::size_t kPiece = 4096;
    std::minstd_rand random(seed);
    std::string out;
    out.reserve(size);
    while (out.size() < std::min(size, kHead)) out += (random() & 1) ? 'M' : 'v';
    while (out.size() < size) {
        // At most 61439 and so less than kHead: the index below never falls before the start of
        // out.
        const std::size_t back = (40u << 10) + random() % (20u << 10);
        for (std::size_t i = 0; i < kPiece && out.size() < size; ++i)
            out += out[out.size() - back];
    }
    return out;
}

std::string SevenZipDeflate64Archive() {
    return std::string(reinterpret_cast<const char*>(k_deflate64_7zip), sizeof k_deflate64_7zip);
}

}  // namespace morvane::test
