#include "service/reply_header.h"

#include <charconv>

namespace morvane {

namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

bool IsBlankOrLineEnd(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The value after a field's name and colon, without blanks and line ends around it.
std::string_view FieldValue(std::string_view line, std::size_t nameLength) {
    line.remove_prefix(nameLength);
    while (!line.empty() && IsBlankOrLineEnd(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsBlankOrLineEnd(line.back())) line.remove_suffix(1);
    return line;
}

// A whole number of digits and nothing else; -1 otherwise.
std::int64_t Length(std::string_view text) {
    std::int64_t value = -1;
    if (text.empty() || text.front() < '0' || text.front() > '9') return -1;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size() ? value : -1;
}

// The status code of "HTTP/x y reason"; 0 when there is none.
long StatusOf(std::string_view line) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string_view::npos) return 0;
    line.remove_prefix(blank + 1);
    long status = 0;
    const auto [end, ec] = std::from_chars(line.data(), line.data() + line.size(), status);
    return ec == std::errc() && end != line.data() && status >= 0 && status <= 999 ? status : 0;
}

}  // namespace

bool ReplyHeader::Take(std::string_view line) {
    if (m_ended) return false;
    if (StartsWithNoCase(line, "http/")) {
        // A new reply begins (after a redirect or an interim reply): the last one's go.
        Forget();
        m_latestEnded = false;
        m_status = StatusOf(line);
    } else if (StartsWithNoCase(line, "content-range:")) {
        m_contentRange = FieldValue(line, 14);
    } else if (StartsWithNoCase(line, "content-type:")) {
        m_contentType = FieldValue(line, 13);
    } else if (StartsWithNoCase(line, "etag:")) {
        m_etag = FieldValue(line, 5);
    } else if (StartsWithNoCase(line, "last-modified:")) {
        m_lastModified = FieldValue(line, 14);
    } else if (StartsWithNoCase(line, "content-length:")) {
        m_contentLength = Length(FieldValue(line, 15));
    } else if (line == "\r\n" || line == "\n") {
        // Interim replies and the redirects that are followed carry no body of ours.
        const bool passing =
            (m_status >= 100 && m_status < 200) || (m_status >= 300 && m_status < 400);
        m_latestEnded = true;
        if (!passing) m_ended = true;
        return m_ended;
    }
    return false;
}

ReplyHead ReplyHeader::Head() const {
    return ReplyHead{m_status, m_contentRange, ResumeValidator(m_etag, m_lastModified)};
}

void ReplyHeader::Forget() {
    m_status = 0;
    m_contentLength = -1;
    m_contentRange.clear();
    m_contentType.clear();
    m_etag.clear();
    m_lastModified.clear();
}

}  // namespace morvane
