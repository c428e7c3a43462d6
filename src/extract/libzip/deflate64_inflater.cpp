#include "extract/libzip/deflate64_inflater.h"

#include <algorithm>
#include <cstring>
#include <memory>

namespace morvane {

namespace {

using Result = Deflate64Inflater::Result;

constexpr std::size_t kMask = Deflate64Inflater::kRing - 1;
// Output is handed on once this much is waiting, so that a longest match still fits the ring
// without overwriting the window or bytes not yet handed on.
constexpr std::size_t kFlushAt = Deflate64Inflater::kRing / 2;
constexpr std::size_t kLongestMatch = 65538;
static_assert(kFlushAt + kLongestMatch <= Deflate64Inflater::kRing - 1);
static_assert(Deflate64Inflater::kRing - kLongestMatch >= Deflate64Inflater::kWindow);

constexpr int kFastBits = 10;
constexpr int kMaxBits = 15;
constexpr int kLiteralCodes = 288;
constexpr int kDistanceCodes = 32;
constexpr int kLengthCodes = 19;

// Length codes 257-285. Deflate64 gives the last one 16 extra bits on base 3, where deflate
// has it mean 258.
constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                           15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// Distance codes 0-31; deflate stops at 29.
constexpr std::uint32_t kDistanceBase[kDistanceCodes] = {
    1,    2,    3,    4,    5,    7,     9,     13,    17,    25,    33,
    49,   65,   97,   129,  193,  257,   385,   513,   769,   1025,  1537,
    2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::uint8_t kDistanceExtra[kDistanceCodes] = {0, 0, 0,  0,  1,  1,  2,  2,
                                                         3, 3, 4,  4,  5,  5,  6,  6,
                                                         7, 7, 8,  8,  9,  9,  10, 10,
                                                         11, 11, 12, 12, 13, 13, 14, 14};
// The order in which a dynamic block gives the lengths of its code-length code.
constexpr std::uint8_t kLengthOrder[kLengthCodes] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                     11, 4,  12, 3, 13, 2, 14, 1, 15};

// A canonical Huffman code: the codes up to kFastBits long found by one look-up, the longer
// ones bit by bit from the counts.
struct Code {
    std::uint16_t fast[1u << kFastBits];  // symbol << 4 | length; 0 where a longer code starts
    std::uint16_t count[kMaxBits + 1];    // codes of each length
    std::uint16_t symbol[kLiteralCodes];  // by length, then by value
};

// Builds code from the code length of each of n symbols. False for lengths that describe no
// code: more codes than the lengths allow, or fewer unless the code is empty or one code of
// one bit, which deflate allows for a block that uses at most one symbol.
bool Build(Code& code, const std::uint8_t* lengths, int n, bool allowIncomplete) {
    std::memset(code.count, 0, sizeof code.count);
    for (int s = 0; s < n; ++s) ++code.count[lengths[s]];
    code.count[0] = 0;
    int left = 1;
    int longest = 0;
    for (int len = 1; len <= kMaxBits; ++len) {
        left <<= 1;
        left -= code.count[len];
        if (left < 0) return false;
        if (code.count[len] != 0) longest = len;
    }
    if (left > 0 && !(allowIncomplete && longest <= 1)) return false;

    std::uint16_t offset[kMaxBits + 2];
    offset[1] = 0;
    for (int len = 1; len <= kMaxBits; ++len)
        offset[len + 1] = static_cast<std::uint16_t>(offset[len] + code.count[len]);
    for (int s = 0; s < n; ++s)
        if (lengths[s] != 0) code.symbol[offset[lengths[s]]++] = static_cast<std::uint16_t>(s);

    std::memset(code.fast, 0, sizeof code.fast);
    unsigned next = 0;
    int index = 0;
    for (int len = 1; len <= kFastBits; ++len) {
        for (int i = 0; i < code.count[len]; ++i, ++index, ++next) {
            // Deflate sends Huffman codes from their top bit; the bit buffer holds them
            // reversed.
            unsigned reversed = 0;
            for (int b = 0; b < len; ++b) reversed |= ((next >> b) & 1u) << (len - 1 - b);
            const auto entry = static_cast<std::uint16_t>(code.symbol[index] << 4 | len);
            for (unsigned slot = reversed; slot < (1u << kFastBits); slot += 1u << len)
                code.fast[slot] = entry;
        }
        next <<= 1;
    }
    return true;
}

}  // namespace

// One stream's decoding: the bit buffer over the packed input and the ring of output.
class Deflate64Inflater::Run {
public:
    Run(Deflate64Inflater& owner, Source& source, Sink& sink)
        : m_owner(owner),
          m_source(source),
          m_sink(sink),
          m_ring(owner.m_ring.data()),
          m_input(owner.m_input.data()) {}

    Result Inflate() {
        for (bool last = false; !last;) {
            if (Result r = Need(3); r != Result::kDone) return r;
            last = Bits(1) != 0;
            Result r = Result::kDone;
            switch (Bits(2)) {
                case 0:
                    r = StoredBlock();
                    break;
                case 1:
                    r = FixedBlock();
                    break;
                case 2:
                    r = DynamicBlock();
                    break;
                default:
                    r = Damaged("a block of an unknown type");
                    break;
            }
            if (r != Result::kDone) return r;
        }
        return Flush();
    }

private:
    Result Damaged(const char* reason) {
        m_owner.m_reason = reason;
        return Result::kDamaged;
    }

    // Tops the bit buffer up with whole bytes from the input, reading more from the source
    // when the input is used up. Fewer bits are there only at the end of the packed data.
    Result Fill() {
        while (m_count <= 56) {
            if (m_next == m_end) {
                if (m_ended) return Result::kDone;
                if (Result r = ReadMore(); r != Result::kDone) return r;
                if (m_ended) return Result::kDone;
            }
            m_bits |= static_cast<std::uint64_t>(*m_next++) << m_count;
            m_count += 8;
        }
        return Result::kDone;
    }

    Result ReadMore() {
        const std::ptrdiff_t n = m_source.Read(m_input, kInput);
        if (n < 0) return Result::kReadFailed;
        if (n == 0) m_ended = true;
        m_next = m_input;
        m_end = m_input + n;
        return Result::kDone;
    }

    Result Need(int n) {
        if (m_count >= n) return Result::kDone;
        if (Result r = Fill(); r != Result::kDone) return r;
        return m_count >= n ? Result::kDone : Result::kCutShort;
    }

    // The next n bits, n at most 32; Need(n) must have found them.
    std::uint32_t Bits(int n) {
        const auto value = static_cast<std::uint32_t>(m_bits & ((std::uint64_t{1} << n) - 1));
        m_bits >>= n;
        m_count -= n;
        return value;
    }

    // The next symbol of code into symbol.
    Result Decode(const Code& code, unsigned& symbol) {
        if (m_count < kMaxBits)
            if (Result r = Fill(); r != Result::kDone) return r;
        const std::uint16_t entry = code.fast[m_bits & ((1u << kFastBits) - 1)];
        if (entry != 0) {
            const int len = entry & 15;
            if (len > m_count) return Result::kCutShort;
            m_bits >>= len;
            m_count -= len;
            symbol = entry >> 4;
            return Result::kDone;
        }
        // A longer code, read one bit at a time as the canonical code lays them out.
        std::uint64_t bits = m_bits;
        int value = 0;
        int first = 0;
        int index = 0;
        for (int len = 1; len <= kMaxBits; ++len) {
            value |= static_cast<int>(bits & 1);
            bits >>= 1;
            const int count = code.count[len];
            if (value - first < count) {
                if (len > m_count) return Result::kCutShort;
                m_bits >>= len;
                m_count -= len;
                symbol = code.symbol[index + value - first];
                return Result::kDone;
            }
            index += count;
            first += count;
            first <<= 1;
            value <<= 1;
        }
        if (m_count < kMaxBits && m_ended) return Result::kCutShort;
        return Damaged("a code that is not in its table");
    }

    // Hands on what waits once there is enough of it.
    Result Drain() { return m_pos - m_flushed >= kFlushAt ? Flush() : Result::kDone; }

    Result Flush() {
        while (m_flushed != m_pos) {
            const std::size_t at = static_cast<std::size_t>(m_flushed) & kMask;
            const auto n =
                static_cast<std::size_t>(std::min<std::uint64_t>(m_pos - m_flushed, kRing - at));
            if (!m_sink.Write(m_ring + at, n)) return Result::kStopped;
            m_flushed += n;
        }
        return Result::kDone;
    }

    Result StoredBlock() {
        Bits(m_count & 7);
        if (Result r = Need(32); r != Result::kDone) return r;
        std::uint32_t length = Bits(16);
        if ((Bits(16) ^ 0xFFFFu) != length) return Damaged("a stored block's length check fails");
        while (length > 0) {
            if (Result r = Drain(); r != Result::kDone) return r;
            // What the bit buffer holds first, then straight from the input.
            if (m_count >= 8) {
                m_ring[static_cast<std::size_t>(m_pos++) & kMask] =
                    static_cast<unsigned char>(Bits(8));
                --length;
                continue;
            }
            if (m_next == m_end) {
                if (m_ended) return Result::kCutShort;
                if (Result r = ReadMore(); r != Result::kDone) return r;
                if (m_ended) return Result::kCutShort;
            }
            const std::size_t at = static_cast<std::size_t>(m_pos) & kMask;
            const std::size_t room = kFlushAt - static_cast<std::size_t>(m_pos - m_flushed);
            const std::size_t n = std::min({static_cast<std::size_t>(length),
                                            static_cast<std::size_t>(m_end - m_next), kRing - at,
                                            room});
            std::memcpy(m_ring + at, m_next, n);
            m_next += n;
            m_pos += n;
            length -= static_cast<std::uint32_t>(n);
        }
        return Result::kDone;
    }

    Result FixedBlock() {
        if (!m_fixedBuilt) {
            std::uint8_t lengths[kLiteralCodes];
            std::fill(lengths, lengths + 144, 8);
            std::fill(lengths + 144, lengths + 256, 9);
            std::fill(lengths + 256, lengths + 280, 7);
            std::fill(lengths + 280, lengths + kLiteralCodes, 8);
            Build(m_fixedLiterals, lengths, kLiteralCodes, false);
            std::fill(lengths, lengths + kDistanceCodes, 5);
            Build(m_fixedDistances, lengths, kDistanceCodes, false);
            m_fixedBuilt = true;
        }
        return Codes(m_fixedLiterals, m_fixedDistances);
    }

    Result DynamicBlock() {
        if (Result r = Need(14); r != Result::kDone) return r;
        const int literals = static_cast<int>(Bits(5)) + 257;
        const int distances = static_cast<int>(Bits(5)) + 1;
        const int lengthCodes = static_cast<int>(Bits(4)) + 4;
        if (literals > 286) return Damaged("more literal and length codes than there are");

        std::uint8_t lengths[kLiteralCodes + kDistanceCodes] = {};
        for (int i = 0; i < lengthCodes; ++i) {
            if (Result r = Need(3); r != Result::kDone) return r;
            lengths[kLengthOrder[i]] = static_cast<std::uint8_t>(Bits(3));
        }
        if (!Build(m_lengths, lengths, kLengthCodes, false))
            return Damaged("code lengths that describe no code");

        std::fill(lengths, lengths + kLengthCodes, 0);
        const int total = literals + distances;
        for (int i = 0; i < total;) {
            unsigned symbol = 0;
            if (Result r = Decode(m_lengths, symbol); r != Result::kDone) return r;
            if (symbol < 16) {
                lengths[i++] = static_cast<std::uint8_t>(symbol);
                continue;
            }
            std::uint8_t repeated = 0;
            int times = 0;
            if (symbol == 16) {
                if (i == 0) return Damaged("a repeat with no length before it");
                repeated = lengths[i - 1];
                if (Result r = Need(2); r != Result::kDone) return r;
                times = 3 + static_cast<int>(Bits(2));
            } else if (symbol == 17) {
                if (Result r = Need(3); r != Result::kDone) return r;
                times = 3 + static_cast<int>(Bits(3));
            } else {
                if (Result r = Need(7); r != Result::kDone) return r;
                times = 11 + static_cast<int>(Bits(7));
            }
            if (times > total - i) return Damaged("code lengths that run past their table");
            std::fill(lengths + i, lengths + i + times, repeated);
            i += times;
        }
        if (lengths[256] == 0) return Damaged("a block without its end code");
        if (!Build(m_literals, lengths, literals, true))
            return Damaged("literal and length code lengths that describe no code");
        if (!Build(m_distances, lengths + literals, distances, true))
            return Damaged("distance code lengths that describe no code");
        return Codes(m_literals, m_distances);
    }

    // The symbols of one block, up to its end code.
    Result Codes(const Code& literals, const Code& distances) {
        for (;;) {
            if (Result r = Drain(); r != Result::kDone) return r;
            unsigned symbol = 0;
            if (Result r = Decode(literals, symbol); r != Result::kDone) return r;
            if (symbol < 256) {
                m_ring[static_cast<std::size_t>(m_pos++) & kMask] =
                    static_cast<unsigned char>(symbol);
                continue;
            }
            if (symbol == 256) return Result::kDone;
            symbol -= 257;
            if (symbol >= 29) return Damaged("a length code out of range");
            if (Result r = Need(kLengthExtra[symbol]); r != Result::kDone) return r;
            const std::size_t length = kLengthBase[symbol] + Bits(kLengthExtra[symbol]);
            unsigned code = 0;
            if (Result r = Decode(distances, code); r != Result::kDone) return r;
            if (code >= kDistanceCodes) return Damaged("a distance code out of range");
            if (Result r = Need(kDistanceExtra[code]); r != Result::kDone) return r;
            const std::size_t distance = kDistanceBase[code] + Bits(kDistanceExtra[code]);
            if (distance > m_pos) return Damaged("a match that reaches before the first byte");
            Copy(distance, length);
        }
    }

    // Repeats length bytes from distance back, the copy overlapping what it writes when the
    // distance is shorter than the length.
    void Copy(std::size_t distance, std::size_t length) {
        std::size_t to = static_cast<std::size_t>(m_pos) & kMask;
        std::size_t from = static_cast<std::size_t>(m_pos - distance) & kMask;
        m_pos += length;
        if (to + length <= kRing && from + length <= kRing) {
            unsigned char* out = m_ring + to;
            const unsigned char* in = m_ring + from;
            if (distance >= length) {
                std::memcpy(out, in, length);
            } else {
                for (std::size_t i = 0; i < length; ++i) out[i] = in[i];
            }
            return;
        }
        for (std::size_t i = 0; i < length; ++i) {
            m_ring[to] = m_ring[from];
            to = (to + 1) & kMask;
            from = (from + 1) & kMask;
        }
    }

    Deflate64Inflater& m_owner;
    Source& m_source;
    Sink& m_sink;
    unsigned char* m_ring;
    unsigned char* m_input;

    std::uint64_t m_bits = 0;
    int m_count = 0;
    const unsigned char* m_next = nullptr;
    const unsigned char* m_end = nullptr;
    bool m_ended = false;

    std::uint64_t m_pos = 0;      // bytes unpacked
    std::uint64_t m_flushed = 0;  // bytes handed on

    Code m_lengths;
    Code m_literals;
    Code m_distances;
    Code m_fixedLiterals;
    Code m_fixedDistances;
    bool m_fixedBuilt = false;
};

Deflate64Inflater::Result Deflate64Inflater::Inflate(Source& source, Sink& sink) {
    if (!m_ring.data()) m_ring = PageBuffer(kRing);
    if (!m_input.data()) m_input = PageBuffer(kInput);
    m_reason.clear();
    // The codes are about 5 KiB; on the heap, away from the small stacks of the pool threads.
    auto run = std::make_unique<Run>(*this, source, sink);
    return run->Inflate();
}

}  // namespace morvane
