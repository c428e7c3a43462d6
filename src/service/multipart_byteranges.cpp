#include "service/multipart_byteranges.h"

#include <algorithm>

#include "service/resume_rules.h"

namespace morvane {

namespace {

constexpr std::size_t kMaxHeaderBytes = 16 * 1024;

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (Lower(text[i]) != prefix[i]) return false;
    return true;
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

}  // namespace

std::optional<std::string> MultipartBoundary(std::string_view contentType) {
    const std::size_t semicolon = contentType.find(';');
    if (semicolon == std::string_view::npos) return std::nullopt;
    const std::string_view type = Trim(contentType.substr(0, semicolon));
    if (type.size() != 20 || !StartsWithNoCase(type, "multipart/byteranges")) return std::nullopt;
    std::string_view params = contentType.substr(semicolon + 1);
    while (!params.empty()) {
        const std::size_t next = params.find(';');
        std::string_view param = Trim(params.substr(0, next));
        params = next == std::string_view::npos ? std::string_view() : params.substr(next + 1);
        if (!StartsWithNoCase(param, "boundary=")) continue;
        std::string_view value = param.substr(9);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.empty() || value.size() > 70) return std::nullopt;
        return std::string(value);
    }
    return std::nullopt;
}

MultipartByteranges::MultipartByteranges(std::string boundary, PartData onData)
    : m_delimiter("--" + boundary), m_onData(std::move(onData)) {}

bool MultipartByteranges::Fail(std::string why) {
    m_state = State::Failed;
    m_error = std::move(why);
    return false;
}

bool MultipartByteranges::TakeHeaders(std::string_view headers) {
    std::optional<ContentRange> range;
    while (!headers.empty()) {
        const std::size_t end = headers.find("\r\n");
        const std::string_view line = headers.substr(0, end);
        headers = end == std::string_view::npos ? std::string_view() : headers.substr(end + 2);
        if (StartsWithNoCase(line, "content-range:")) {
            if (range) return Fail("a part with two Content-Range headers");
            range = ParseContentRange(Trim(line.substr(14)));
            if (!range) return Fail("a part's Content-Range does not read");
        }
    }
    if (!range) return Fail("a part without a Content-Range");
    m_offset = std::uint64_t(range->first);
    m_left = std::uint64_t(range->last - range->first + 1);
    m_total = std::uint64_t(range->total);
    ++m_parts;
    return true;
}

MultipartByteranges::Step MultipartByteranges::Advance() {
    const std::string expected = "\r\n" + m_delimiter;
    switch (m_state) {
        case State::Preamble: {
            // The body may begin with the delimiter, or with a preamble and a line end before it.
            std::size_t consumed = 0;
            if (m_pending.starts_with(m_delimiter)) {
                consumed = m_delimiter.size();
            } else {
                const std::size_t at = m_pending.find(expected);
                if (at == std::string::npos) {
                    if (m_pending.size() > kMaxHeaderBytes) return Fail("no delimiter"), Step::Failed;
                    return Step::NeedMore;
                }
                consumed = at + expected.size();
            }
            m_pending.erase(0, consumed);
            m_state = State::Delimiter;
            return Step::Moved;
        }
        case State::AfterData: {
            // The next delimiter follows a part's data at once, on a line of its own.
            const std::size_t n = std::min(m_pending.size(), expected.size());
            if (m_pending.compare(0, n, expected, 0, n) != 0)
                return Fail("a part is not followed by the delimiter"), Step::Failed;
            if (n < expected.size()) return Step::NeedMore;
            m_pending.erase(0, expected.size());
            m_state = State::Delimiter;
            return Step::Moved;
        }
        case State::Delimiter: {
            if (m_pending.size() < 2) return Step::NeedMore;
            if (m_pending.compare(0, 2, "--") == 0) {
                m_pending.clear();
                m_state = State::Epilogue;
                return Step::Moved;
            }
            // Transport padding (blanks) may stand before the line end.
            std::size_t at = 0;
            while (at < m_pending.size() && (m_pending[at] == ' ' || m_pending[at] == '\t')) ++at;
            if (at > 1024) return Fail("a delimiter line is too long"), Step::Failed;
            if (m_pending.size() - at < 2) return Step::NeedMore;
            if (m_pending.compare(at, 2, "\r\n") != 0)
                return Fail("the delimiter is not followed by a line end"), Step::Failed;
            m_pending.erase(0, at + 2);
            m_state = State::Headers;
            return Step::Moved;
        }
        case State::Headers: {
            std::size_t end = 0, bodyAt = 2;
            if (!m_pending.starts_with("\r\n")) {
                end = m_pending.find("\r\n\r\n");
                if (end == std::string::npos) {
                    if (m_pending.size() > kMaxHeaderBytes)
                        return Fail("a part's headers are too long"), Step::Failed;
                    return Step::NeedMore;
                }
                bodyAt = end + 4;
            }
            if (!TakeHeaders(std::string_view(m_pending).substr(0, end))) return Step::Failed;
            m_pending.erase(0, bodyAt);
            m_state = State::Data;
            return Step::Moved;
        }
        default:
            return Step::Failed;
    }
}

bool MultipartByteranges::Feed(const char* data, std::size_t size) {
    std::string_view in(data, size);
    std::string held;  // what was read past a part's headers, when its data begins
    while (m_state != State::Failed) {
        if (m_state == State::Epilogue) return true;  // an epilogue is allowed and ignored
        if (m_state == State::Data) {
            if (in.empty()) return true;
            const std::size_t take = std::size_t(std::min<std::uint64_t>(m_left, in.size()));
            if (!m_onData(m_offset, m_total, in.data(), take))
                return Fail("stopped by the receiver");
            m_offset += take;
            m_left -= take;
            in.remove_prefix(take);
            if (m_left == 0) m_state = State::AfterData;
            continue;
        }
        m_pending.append(in.data(), in.size());
        in = {};
        const Step step = Advance();
        if (step == Step::NeedMore) return true;
        if (step == Step::Failed) return false;
        if (m_state == State::Data) {
            held = std::move(m_pending);
            m_pending.clear();
            in = held;
        }
    }
    return false;
}

}  // namespace morvane
