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
};

struct Fault {
    FaultKind kind = FaultKind::None;
    std::chrono::milliseconds pause{0};
    std::int64_t bytes = 0;
    std::string location;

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
};

// Reads the text form used on the command line:
//   delay:MS  drip:BYTES:MS  close-with-length:BYTES  close-without-length:BYTES
//   wrong-length:[+|-]BYTES  status-500  status-404  redirect:URL  redirect-loop  endless
// Empty when the text is none of these.
std::optional<Fault> ParseFault(std::string_view text);

}  // namespace morvane::tools
