#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace morvane::bench {

// What a package's files look like to the compressor: already compressed data (images,
// cabinets), program code, and text (reports, scripts).
enum class ContentKind { Random, Binary, Text };

// A small, fast pseudo-random generator: the archives must come out the same on every run
// and every machine, so no library generator whose sequence may change is used.
class Prng {
public:
    explicit Prng(std::uint64_t seed) : m_state(seed ^ 0x9E3779B97F4A7C15ull) {}
    std::uint64_t Next();
    // Uniform in [0, bound).
    std::uint64_t Below(std::uint64_t bound) { return bound == 0 ? 0 : Next() % bound; }
    // Uniform in [0, 1).
    double Unit() { return double(Next() >> 11) * (1.0 / 9007199254740992.0); }

private:
    std::uint64_t m_state;
};

// The bytes of one generated file, produced piece by piece so that a file of hundreds of
// megabytes never sits in memory. The same kind and seed give the same bytes.
class ContentStream {
public:
    ContentStream(ContentKind kind, std::uint64_t seed);
    void Reset();
    void Fill(std::uint8_t* out, std::size_t count);

private:
    void Refill();
    void AppendWord();
    void AppendTextLine();
    void AppendCode();

    ContentKind m_kind;
    std::uint64_t m_seed;
    Prng m_prng;
    std::string m_pending;
    std::size_t m_used = 0;
};

}  // namespace morvane::bench
