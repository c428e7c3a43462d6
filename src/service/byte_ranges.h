#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace morvane {

// A span of bytes of a file: [first, first + length).
struct ByteSpan {
    std::uint64_t first = 0;
    std::uint64_t length = 0;
    std::uint64_t End() const { return first + length; }
    bool operator==(const ByteSpan&) const = default;
};

// A set of bytes of a file, kept as sorted spans that neither overlap nor touch.
class ByteRanges {
public:
    void Add(std::uint64_t first, std::uint64_t length);
    void Add(const ByteSpan& span) { Add(span.first, span.length); }
    bool Contains(std::uint64_t first, std::uint64_t length) const;
    // The bytes of spans that are not in this set, in order.
    std::vector<ByteSpan> Missing(const std::vector<ByteSpan>& spans) const;
    std::uint64_t Bytes() const;
    const std::vector<ByteSpan>& Spans() const { return m_spans; }

private:
    std::vector<ByteSpan> m_spans;
};

// Spans in order with the gaps of at most gap bytes between them taken in: fewer, slightly
// larger requests.
std::vector<ByteSpan> MergeSpans(std::vector<ByteSpan> spans, std::uint64_t gap);

// "bytes=0-99,200-299" for the spans (none empty).
std::string RangeHeaderOf(const std::vector<ByteSpan>& spans);

}  // namespace morvane
