#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace morvane::tools {

// How the local status service misbehaves on one path, to try the client against the
// failures of a real network and a real web server.
enum class FaultKind {
    None,
    Delay,               // waits `pause` before the reply
    Drip,                // sends the body in pieces of `bytes`, `pause` between them
    CloseWithLength,     // announces the whole length, sends `bytes` bytes and closes
    CloseWithoutLength,  // chunked, without a length: sends `bytes` bytes and closes
    WrongLength,         // announces the length plus `bytes` (negative: minus), sends the body
    Status500,           // 500 with an HTML error page
    Status404,           // 404 with an HTML error page
    Redirect,            // 302 to `location`
    RedirectLoop,        // 302 to the very same request
    EndlessBody,         // chunked, a body that never ends
    CutOnce,             // the first reply announces its length, sends `bytes` and closes;
                         // the later ones are whole
    IgnoreRange,         // answers a range request with the whole body and status 200
    ChangeAfterCut,      // as CutOnce, then the path serves the folder's file `location`
    MultiRangeWhole,     // answers a request for several ranges with the whole body and 200
    MultiRangeOnePart,   // answers several ranges with one part, from the first to the last
    ChangeAfterFirst,    // the first request is served, then the path serves `location`
    EndlessDrip,         // chunked, a body that never ends: `bytes` every `pause`
    Overlong,            // chunked, announcing the true length, the body and `bytes` more
    CutHeader,           // the reply's header cut after its first `bytes` bytes, then closes
    Trailers,            // chunked, the body followed by trailers that name another body
};

struct Fault {
    FaultKind kind = FaultKind::None;
    std::chrono::milliseconds pause{0};
    std::int64_t bytes = 0;
    std::string location;
    // An archive reply without ETag, whose only validator is then Last-Modified; goes with
    // any of the kinds.
    bool noEtag = false;

    static Fault Delay(std::chrono::milliseconds pause) { return {FaultKind::Delay, pause, 0, {}}; }
    static Fault Drip(std::int64_t bytes, std::chrono::milliseconds pause) {
        return {FaultKind::Drip, pause, bytes, {}};
    }
    static Fault CloseWithLength(std::int64_t bytes) {
        return {FaultKind::CloseWithLength, {}, bytes, {}};
    }
    static Fault CloseWithoutLength(std::int64_t bytes) {
        return {FaultKind::CloseWithoutLength, {}, bytes, {}};
    }
    static Fault WrongLength(std::int64_t extra) { return {FaultKind::WrongLength, {}, extra, {}}; }
    static Fault Status500() { return {FaultKind::Status500, {}, 0, {}}; }
    static Fault Status404() { return {FaultKind::Status404, {}, 0, {}}; }
    static Fault Redirect(std::string location) {
        return {FaultKind::Redirect, {}, 0, std::move(location)};
    }
    static Fault RedirectLoop() { return {FaultKind::RedirectLoop, {}, 0, {}}; }
    static Fault EndlessBody() { return {FaultKind::EndlessBody, {}, 0, {}}; }
    static Fault CutOnce(std::int64_t bytes) { return {FaultKind::CutOnce, {}, bytes, {}}; }
    static Fault IgnoreRange() { return {FaultKind::IgnoreRange, {}, 0, {}}; }
    static Fault ChangeAfterCut(std::int64_t bytes, std::string file) {
        return {FaultKind::ChangeAfterCut, {}, bytes, std::move(file)};
    }
    static Fault MultiRangeWhole() { return {FaultKind::MultiRangeWhole, {}, 0, {}}; }
    static Fault MultiRangeOnePart() { return {FaultKind::MultiRangeOnePart, {}, 0, {}}; }
    static Fault ChangeAfterFirst(std::string file) {
        return {FaultKind::ChangeAfterFirst, {}, 0, std::move(file)};
    }
    static Fault EndlessDrip(std::int64_t bytes, std::chrono::milliseconds pause) {
        return {FaultKind::EndlessDrip, pause, bytes, {}};
    }
    static Fault Overlong(std::int64_t extra) { return {FaultKind::Overlong, {}, extra, {}}; }
    static Fault CutHeader(std::int64_t bytes) { return {FaultKind::CutHeader, {}, bytes, {}}; }
    static Fault Trailers() { return {FaultKind::Trailers, {}, 0, {}}; }
    static Fault NoEtag() { return Fault{}.WithoutEtag(); }
    Fault WithoutEtag() const {
        Fault fault = *this;
        fault.noEtag = true;
        return fault;
    }
};

// Reads the text form used on the command line:
//   delay:MS  drip:BYTES:MS  close-with-length:BYTES  close-without-length:BYTES
//   wrong-length:[+|-]BYTES  status-500  status-404  redirect:URL  redirect-loop  endless
//   cut-once:BYTES  ignore-range  change-after-cut:BYTES:FILE  no-etag
//   multi-range-200  multi-range-one-part  change-after-first:FILE
//   endless-drip:BYTES:MS  overlong:BYTES  cut-header:BYTES  trailers
// Empty when the text is none of these.
std::optional<Fault> ParseFault(std::string_view text);

}  // namespace morvane::tools
