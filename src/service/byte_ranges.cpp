#include "service/byte_ranges.h"

#include <algorithm>

namespace morvane {

void ByteRanges::Add(std::uint64_t first, std::uint64_t length) {
    if (length == 0) return;
    std::uint64_t end = first + length;
    // The spans that overlap or touch the new one are folded into it.
    auto from = std::lower_bound(m_spans.begin(), m_spans.end(), first,
                                 [](const ByteSpan& s, std::uint64_t at) { return s.End() < at; });
    auto to = from;
    while (to != m_spans.end() && to->first <= end) {
        first = std::min(first, to->first);
        end = std::max(end, to->End());
        ++to;
    }
    from = m_spans.erase(from, to);
    m_spans.insert(from, ByteSpan{first, end - first});
}

bool ByteRanges::Contains(std::uint64_t first, std::uint64_t length) const {
    if (length == 0) return true;
    auto it = std::upper_bound(m_spans.begin(), m_spans.end(), first,
                               [](std::uint64_t at, const ByteSpan& s) { return at < s.first; });
    if (it == m_spans.begin()) return false;
    --it;
    return it->first <= first && first + length <= it->End();
}

std::vector<ByteSpan> ByteRanges::Missing(const std::vector<ByteSpan>& spans) const {
    std::vector<ByteSpan> out;
    for (const ByteSpan& want : spans) {
        std::uint64_t at = want.first;
        for (const ByteSpan& have : m_spans) {
            if (have.End() <= at) continue;
            if (have.first >= want.End()) break;
            if (have.first > at) out.push_back({at, have.first - at});
            at = std::max(at, have.End());
            if (at >= want.End()) break;
        }
        if (at < want.End()) out.push_back({at, want.End() - at});
    }
    return out;
}

std::uint64_t ByteRanges::Bytes() const {
    std::uint64_t total = 0;
    for (const ByteSpan& s : m_spans) total += s.length;
    return total;
}

std::vector<ByteSpan> MergeSpans(std::vector<ByteSpan> spans, std::uint64_t gap) {
    std::sort(spans.begin(), spans.end(),
              [](const ByteSpan& a, const ByteSpan& b) { return a.first < b.first; });
    std::vector<ByteSpan> out;
    for (const ByteSpan& s : spans) {
        if (s.length == 0) continue;
        if (!out.empty() && s.first <= out.back().End() + gap) {
            const std::uint64_t end = std::max(out.back().End(), s.End());
            out.back().length = end - out.back().first;
        } else {
            out.push_back(s);
        }
    }
    return out;
}

std::string RangeHeaderOf(const std::vector<ByteSpan>& spans) {
    std::string out = "bytes=";
    for (std::size_t i = 0; i < spans.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(spans[i].first) + "-" + std::to_string(spans[i].End() - 1);
    }
    return out;
}

}  // namespace morvane
