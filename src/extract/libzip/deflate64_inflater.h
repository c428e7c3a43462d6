#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "extract/libzip/page_buffer.h"

namespace morvane {

// A streaming decoder of Deflate64 (ZIP method 9), the variant of deflate that Windows' own
// compressed folders and 7-Zip write: a 64 KiB window, distance codes 30 and 31 for matches
// up to 64 KiB back, and length code 285 with 16 extra bits for matches up to 65538 bytes.
// Neither libzip nor libdeflate reads it. Its memory is fixed whatever the entry's size: the
// window with room for the output not yet handed on, and one buffer of packed input, taken
// on first use and kept for the next entry.
class Deflate64Inflater {
public:
    // Where the packed bytes come from.
    class Source {
    public:
        virtual ~Source() = default;
        // Fills up to size bytes of buffer: the count read, 0 once the packed data has ended,
        // -1 when it cannot be read.
        virtual std::ptrdiff_t Read(unsigned char* buffer, std::size_t size) = 0;
    };
    // Where the unpacked bytes go, in order.
    class Sink {
    public:
        virtual ~Sink() = default;
        // False stops the decoding.
        virtual bool Write(const unsigned char* data, std::size_t size) = 0;
    };

    enum class Result {
        kDone,        // the last block ended and all its bytes reached the sink
        kDamaged,     // the data breaks the format: Reason() says how
        kCutShort,    // the packed data ended before the last block did
        kReadFailed,  // the source could not be read
        kStopped,     // the sink refused the bytes
    };

    Deflate64Inflater() = default;
    Deflate64Inflater(const Deflate64Inflater&) = delete;
    Deflate64Inflater& operator=(const Deflate64Inflater&) = delete;

    // Decodes one whole stream from source into sink. Throws std::bad_alloc when its buffers
    // cannot be had.
    Result Inflate(Source& source, Sink& sink);
    // Why the last stream was damaged.
    const std::string& Reason() const { return m_reason; }

    // How far back a match may reach.
    static constexpr std::size_t kWindow = 1u << 16;
    // The unpacked bytes kept: the window, the output not yet handed on (up to half the ring)
    // and the longest match.
    static constexpr std::size_t kRing = 1u << 18;
    // The packed bytes read at a time.
    static constexpr std::size_t kInput = 1u << 16;

private:
    class Run;

    PageBuffer m_ring;
    PageBuffer m_input;
    std::string m_reason;
};

}  // namespace morvane
