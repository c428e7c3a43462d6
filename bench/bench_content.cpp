#include "bench_content.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace morvane::bench {

std::uint64_t Prng::Next() {
    // splitmix64: every seed, zero included, gives a full-period, well-mixed sequence.
    std::uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

namespace {

constexpr std::size_t kWordCount = 1024;
constexpr std::size_t kKeywordCount = 24;
constexpr std::size_t kTokenCount = 1024;

// One vocabulary and one instruction set shared by every file, as the files of a real
// package share a language and a processor: that is what makes them compress as they do.
struct Dictionaries {
    std::vector<std::string> words;
    std::vector<std::string> tokens;
    std::vector<std::string> keywords;

    Dictionaries() {
        Prng prng(20240315);
        words.reserve(kWordCount);
        for (std::size_t i = 0; i < kWordCount; ++i) {
            std::string word;
            const std::size_t length = 2 + prng.Below(9);
            for (std::size_t c = 0; c < length; ++c) word += char('a' + prng.Below(26));
            words.push_back(std::move(word));
        }
        for (std::size_t i = 0; i < kKeywordCount; ++i) {
            std::string keyword;
            const std::size_t length = 4 + prng.Below(8);
            for (std::size_t c = 0; c < length; ++c) keyword += char('A' + prng.Below(26));
            keywords.push_back(keyword + std::string(12 - length % 12, ' ') + "= ");
        }
        tokens.reserve(kTokenCount);
        for (std::size_t i = 0; i < kTokenCount; ++i) {
            std::string token;
            const std::size_t length = 2 + prng.Below(6);
            for (std::size_t c = 0; c < length; ++c) token += char(prng.Below(256));
            tokens.push_back(std::move(token));
        }
    }
};

const Dictionaries& Shared() {
    static const Dictionaries dictionaries;
    return dictionaries;
}

// Skewed towards the first entries, as word and opcode frequencies are.
std::size_t SkewedIndex(Prng& prng, std::size_t count) {
    const double u = prng.Unit();
    return std::size_t(double(count) * u * u * u);
}

}  // namespace

ContentStream::ContentStream(ContentKind kind, std::uint64_t seed)
    : m_kind(kind), m_seed(seed), m_prng(seed) {
    Shared();
}

void ContentStream::Reset() {
    m_prng = Prng(m_seed);
    m_pending.clear();
    m_used = 0;
}

void ContentStream::AppendWord() {
    const auto& words = Shared().words;
    m_pending += words[SkewedIndex(m_prng, words.size())];
}

void ContentStream::AppendTextLine() {
    // Reports, scripts and settings: a keyword column, then free text.
    const auto& keywords = Shared().keywords;
    m_pending += keywords[SkewedIndex(m_prng, keywords.size())];
    const std::size_t count = 2 + m_prng.Below(8);
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) m_pending += ' ';
        if (m_prng.Below(16) == 0)
            m_pending += std::to_string(m_prng.Below(100000));
        else
            AppendWord();
    }
    m_pending += "\r\n";
}

void ContentStream::AppendCode() {
    const auto& tokens = Shared().tokens;
    const std::uint64_t pick = m_prng.Below(100);
    if (pick < 62) {
        m_pending += tokens[SkewedIndex(m_prng, tokens.size())];
    } else if (pick < 97) {
        // Addresses and immediates: as good as random to a compressor.
        const std::uint64_t value = m_prng.Next();
        char bytes[4];
        std::memcpy(bytes, &value, sizeof bytes);
        m_pending.append(bytes, sizeof bytes);
    } else if (pick < 99) {
        m_pending.append(16 + m_prng.Below(240), '\0');  // alignment padding
    } else {
        AppendTextLine();  // string tables and resources
    }
}

void ContentStream::Refill() {
    m_pending.erase(0, m_used);
    m_used = 0;
    constexpr std::size_t kPiece = 64 * 1024;
    switch (m_kind) {
        case ContentKind::Random:
            while (m_pending.size() < kPiece) {
                const std::uint64_t value = m_prng.Next();
                char bytes[8];
                std::memcpy(bytes, &value, sizeof bytes);
                m_pending.append(bytes, sizeof bytes);
            }
            break;
        case ContentKind::Binary:
            while (m_pending.size() < kPiece) AppendCode();
            break;
        case ContentKind::Text:
            while (m_pending.size() < kPiece) AppendTextLine();
            break;
    }
}

void ContentStream::Fill(std::uint8_t* out, std::size_t count) {
    while (count > 0) {
        if (m_used == m_pending.size()) Refill();
        const std::size_t take = std::min(count, m_pending.size() - m_used);
        std::memcpy(out, m_pending.data() + m_used, take);
        m_used += take;
        out += take;
        count -= take;
    }
}

}  // namespace morvane::bench
