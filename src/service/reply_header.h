#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "service/resume_rules.h"

namespace morvane {

// The header of the reply to one download request, taken line by line as the network hands
// the lines over (each with its line end). A reply that passes on, an interim one (1xx) or a
// redirect that is followed (3xx), is forgotten when the next one begins. Once the header of
// the reply whose body follows has ended, it is fixed: lines that come after it (the trailers
// of a chunked body, or anything dressed as a new status line) change nothing.
class ReplyHeader {
public:
    // Takes one line. True when that line ended the header of the reply whose body follows;
    // that happens at most once.
    bool Take(std::string_view line);

    // The header of the final reply has ended: its values are what the reply said.
    bool Ended() const { return m_ended; }
    // The header of the latest reply reached its end, whether that reply passes on or not;
    // false when the connection ended inside a header (or before any).
    bool LatestEnded() const { return m_latestEnded; }

    long Status() const { return m_status; }
    // The Content-Length, -1 when the reply announced none (or one that is not a number).
    std::int64_t ContentLength() const { return m_contentLength; }
    // The values as the reply gave them, without blanks or line ends around them.
    const std::string& ContentRange() const { return m_contentRange; }
    const std::string& ContentType() const { return m_contentType; }
    const std::string& ETag() const { return m_etag; }
    const std::string& LastModified() const { return m_lastModified; }

    // What the resume rules judge the reply by.
    ReplyHead Head() const;

private:
    void Forget();

    bool m_ended = false;
    bool m_latestEnded = false;
    long m_status = 0;
    std::int64_t m_contentLength = -1;
    std::string m_contentRange;
    std::string m_contentType;
    std::string m_etag;
    std::string m_lastModified;
};

}  // namespace morvane
