#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace morvane {

// The boundary of a "multipart/byteranges; boundary=..." content type (quoted or not);
// nothing for another type or a boundary that is empty or longer than 70 characters.
std::optional<std::string> MultipartBoundary(std::string_view contentType);

// Reads a multipart/byteranges body as it arrives, in pieces of any size: each part's
// Content-Range header and then exactly the bytes it announces. A part's data is handed on as
// it comes, with the offset in the whole resource of its first byte. Anything out of form (no
// delimiter where one must be, a part without a Content-Range, headers beyond 16 KiB, bytes
// after the closing delimiter other than an epilogue) stops the reading with an error.
class MultipartByteranges {
public:
    // offset of data within the resource, and the resource's whole length as the part gives it;
    // false stops the reading.
    using PartData =
        std::function<bool(std::uint64_t offset, std::uint64_t total, const char*, std::size_t)>;

    MultipartByteranges(std::string boundary, PartData onData);

    // False when the body is out of form or onData stopped it; Error() then says why.
    bool Feed(const char* data, std::size_t size);
    // The closing delimiter came.
    bool Finished() const { return m_state == State::Epilogue; }
    std::size_t Parts() const { return m_parts; }
    const std::string& Error() const { return m_error; }

private:
    enum class State { Preamble, Delimiter, Headers, Data, AfterData, Epilogue, Failed };
    enum class Step { NeedMore, Moved, Failed };
    // One step on the bytes held that are not a part's data.
    Step Advance();
    bool Fail(std::string why);
    bool TakeHeaders(std::string_view headers);

    std::string m_delimiter;  // "--" + boundary
    PartData m_onData;
    State m_state = State::Preamble;
    std::string m_pending;
    std::uint64_t m_offset = 0, m_left = 0, m_total = 0;
    std::size_t m_parts = 0;
    std::string m_error;
};

}  // namespace morvane
