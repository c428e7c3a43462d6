#include "fault.h"

#include <charconv>
#include <vector>

namespace morvane::tools {

namespace {

std::vector<std::string_view> SplitAtColons(std::string_view text, size_t maxParts) {
    std::vector<std::string_view> parts;
    while (parts.size() + 1 < maxParts) {
        const size_t colon = text.find(':');
        if (colon == std::string_view::npos) break;
        parts.push_back(text.substr(0, colon));
        text.remove_prefix(colon + 1);
    }
    parts.push_back(text);
    return parts;
}

std::optional<std::int64_t> Number(std::string_view text, bool allowSign) {
    if (allowSign && !text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty() || (!allowSign && text.front() == '-')) return std::nullopt;
    std::int64_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace

std::optional<Fault> ParseFault(std::string_view text) {
    // A URL holds colons of its own, so a redirect keeps everything after its first one.
    const auto parts = SplitAtColons(text, text.starts_with("redirect:") ? 2 : 3);
    const std::string_view name = parts[0];
    Fault fault;
    auto numberAt = [&](size_t i, bool allowSign) -> std::optional<std::int64_t> {
        return i < parts.size() ? Number(parts[i], allowSign) : std::nullopt;
    };

    if (parts.size() == 1) {
        if (name == "status-500")
            fault.kind = FaultKind::Status500;
        else if (name == "status-404")
            fault.kind = FaultKind::Status404;
        else if (name == "redirect-loop")
            fault.kind = FaultKind::RedirectLoop;
        else if (name == "endless")
            fault.kind = FaultKind::EndlessBody;
        else if (name == "ignore-range")
            fault.kind = FaultKind::IgnoreRange;
        else if (name == "trailers")
            fault.kind = FaultKind::Trailers;
        else if (name == "no-etag")
            fault.noEtag = true;
        else if (name == "multi-range-200")
            fault.kind = FaultKind::MultiRangeWhole;
        else if (name == "multi-range-one-part")
            fault.kind = FaultKind::MultiRangeOnePart;
        else
            return std::nullopt;
        return fault;
    }
    if (name == "redirect") {
        if (parts[1].empty()) return std::nullopt;
        fault.kind = FaultKind::Redirect;
        fault.location = std::string(parts[1]);
        return fault;
    }
    if (name == "change-after-cut") {
        const auto bytes = numberAt(1, false);
        if (parts.size() != 3 || !bytes || parts[2].empty()) return std::nullopt;
        fault.kind = FaultKind::ChangeAfterCut;
        fault.bytes = *bytes;
        fault.location = std::string(parts[2]);
        return fault;
    }
    if (name == "change-after-first") {
        if (parts.size() != 2 || parts[1].empty()) return std::nullopt;
        fault.kind = FaultKind::ChangeAfterFirst;
        fault.location = std::string(parts[1]);
        return fault;
    }
    if (name == "drip" || name == "endless-drip") {
        const auto bytes = numberAt(1, false);
        const auto pause = numberAt(2, false);
        if (parts.size() != 3 || !bytes || !pause || *bytes == 0) return std::nullopt;
        fault.kind = name == "drip" ? FaultKind::Drip : FaultKind::EndlessDrip;
        fault.bytes = *bytes;
        fault.pause = std::chrono::milliseconds(*pause);
        return fault;
    }
    if (parts.size() != 2) return std::nullopt;
    if (name == "delay") {
        const auto pause = numberAt(1, false);
        if (!pause) return std::nullopt;
        fault.kind = FaultKind::Delay;
        fault.pause = std::chrono::milliseconds(*pause);
        return fault;
    }
    const bool signedCount = name == "wrong-length";
    const auto bytes = numberAt(1, signedCount);
    if (!bytes) return std::nullopt;
    fault.bytes = *bytes;
    if (name == "close-with-length")
        fault.kind = FaultKind::CloseWithLength;
    else if (name == "close-without-length")
        fault.kind = FaultKind::CloseWithoutLength;
    else if (name == "cut-once")
        fault.kind = FaultKind::CutOnce;
    else if (name == "overlong" && *bytes > 0)
        fault.kind = FaultKind::Overlong;
    else if (name == "cut-header")
        fault.kind = FaultKind::CutHeader;
    else if (signedCount)
        fault.kind = FaultKind::WrongLength;
    else
        return std::nullopt;
    return fault;
}

}  // namespace morvane::tools
