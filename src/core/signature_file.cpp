#include "core/signature_file.h"

#include <algorithm>
#include <vector>

#include "core/base64.h"
#include "core/calendar.h"

namespace morvane {

namespace {

constexpr std::string_view kCodeField = "code ";
constexpr std::string_view kDateField = "date ";
constexpr std::string_view kSignatureField = "ed25519 ";
constexpr std::size_t kLineCount = 4;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The lines of text without their line ends; nothing when a line holds a CR other than just
// before its LF.
std::optional<std::vector<std::string_view>> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (end != std::string_view::npos && line.ends_with('\r')) line.remove_suffix(1);
        if (line.find('\r') != std::string_view::npos) return std::nullopt;
        lines.push_back(line);
    }
    return lines;
}

std::optional<std::string_view> Field(std::string_view line, std::string_view name) {
    if (!line.starts_with(name)) return std::nullopt;
    return line.substr(name.size());
}

}  // namespace

std::string SignedPackageMessage(std::string_view code, std::string_view date,
                                 const Digest& archiveDigest) {
    std::string message(kSignatureFileFirstLine);
    message += '\0';
    message += code;
    message += '\0';
    message += date;
    message += '\0';
    message.append(archiveDigest.begin(), archiveDigest.end());
    return message;
}

bool IsSignableCode(std::string_view code) {
    return !code.empty() && std::all_of(code.begin(), code.end(),
                                        [](char c) { return static_cast<unsigned char>(c) > 45; });
}

bool IsSignableDate(std::string_view date) {
    if (date.size() != 10 || date[2] != '/' || date[5] != '/') return false;
    for (std::size_t i : {0u, 1u, 3u, 4u, 6u, 7u, 8u, 9u})
        if (!IsDigit(date[i])) return false;
    const std::optional<CalendarDate> parsed = ParseDayFirstDate(date);
    return parsed && FormatShortDate(*parsed) == date;
}

std::string FormatSignatureFile(const SignatureFile& file) {
    return std::string(kSignatureFileFirstLine) + "\n" + std::string(kCodeField) + file.code +
           "\n" + std::string(kDateField) + file.date + "\n" + std::string(kSignatureField) +
           EncodeBase64(std::string(file.signature.begin(), file.signature.end())) + "\n";
}

std::optional<SignatureFile> ParseSignatureFile(std::string_view text, std::string& why) {
    if (text.empty()) {
        why = "it is empty";
        return std::nullopt;
    }
    const std::optional<std::vector<std::string_view>> lines = SplitLines(text);
    if (!lines) {
        why = "it holds a carriage return inside a line";
        return std::nullopt;
    }
    if (lines->front() != kSignatureFileFirstLine) {
        why = "its first line is not \"" + std::string(kSignatureFileFirstLine) + "\"";
        return std::nullopt;
    }
    if (lines->size() != kLineCount) {
        why =
            "it has " + std::to_string(lines->size()) + " lines, not " + std::to_string(kLineCount);
        return std::nullopt;
    }
    SignatureFile file;
    const std::optional<std::string_view> code = Field((*lines)[1], kCodeField);
    if (!code || !IsSignableCode(*code)) {
        why = "its second line does not name a package code";
        return std::nullopt;
    }
    file.code = *code;
    const std::optional<std::string_view> date = Field((*lines)[2], kDateField);
    if (!date || !IsSignableDate(*date)) {
        why = "its third line does not give a release date as dd/mm/yyyy";
        return std::nullopt;
    }
    file.date = *date;
    const std::optional<std::string_view> base64 = Field((*lines)[3], kSignatureField);
    const std::optional<std::string> raw =
        base64 ? DecodeBase64(*base64) : std::optional<std::string>();
    if (!raw) {
        why = "its fourth line is not \"ed25519 \" and a signature in standard base64";
        return std::nullopt;
    }
    if (raw->size() != kSignatureBytes) {
        why = "its signature holds " + std::to_string(raw->size()) + " bytes, not the " +
              std::to_string(kSignatureBytes) + " of an Ed25519 signature";
        return std::nullopt;
    }
    std::copy(raw->begin(), raw->end(), file.signature.begin());
    return file;
}

}  // namespace morvane
