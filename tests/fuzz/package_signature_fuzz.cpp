// The texts of the package signatures on arbitrary bytes: a signature file as the download area
// serves it, the key list of the PackageKeys setting and the standard base64 both are made of,
// and the message a signature covers.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base64.h"
#include "core/package_keys.h"
#include "core/signature_file.h"
#include "fuzz_check.h"

namespace {

// The text with each CR LF as LF and a line end after the last line: what the file would be
// had the vendor's tool written it.
std::string AsWritten(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        out += text[i];
    }
    if (!out.empty() && out.back() != '\n') out += '\n';
    return out;
}

void CheckSignatureFile(std::string_view text) {
    std::string why;
    const std::optional<morvane::SignatureFile> file = morvane::ParseSignatureFile(text, why);
    if (!file) {
        MORVANE_FUZZ_CHECK(!why.empty());
        return;
    }
    // All or nothing: what is taken is a whole, writable file, one text per file.
    MORVANE_FUZZ_CHECK(morvane::IsSignableCode(file->code));
    MORVANE_FUZZ_CHECK(morvane::IsSignableDate(file->date));
    const std::string written = morvane::FormatSignatureFile(*file);
    MORVANE_FUZZ_CHECK(written == AsWritten(text));
    std::string again;
    MORVANE_FUZZ_CHECK(morvane::ParseSignatureFile(written, again) == file);

    // The signed message reads back as its three fields: no code and date give another's.
    morvane::Digest digest{};
    for (std::size_t i = 0; i < digest.size(); ++i)
        digest[i] = file->signature[i % file->signature.size()];
    const std::string message = morvane::SignedPackageMessage(file->code, file->date, digest);
    const std::string_view head = morvane::kSignatureFileFirstLine;
    MORVANE_FUZZ_CHECK(message.size() ==
                       head.size() + 1 + file->code.size() + 1 + file->date.size() + 1 + 64);
    const std::size_t first = message.find('\0');
    const std::size_t second = message.find('\0', first + 1);
    const std::size_t third = message.find('\0', second + 1);
    MORVANE_FUZZ_CHECK(first == head.size());
    MORVANE_FUZZ_CHECK(message.substr(first + 1, second - first - 1) == file->code);
    MORVANE_FUZZ_CHECK(message.substr(second + 1, third - second - 1) == file->date);
    MORVANE_FUZZ_CHECK(
        std::equal(digest.begin(), digest.end(),
                   reinterpret_cast<const unsigned char*>(message.data()) + third + 1));
}

void CheckBase64(std::string_view text) {
    // One text per byte string, both ways.
    const std::optional<std::string> bytes = morvane::DecodeBase64(text);
    if (bytes) MORVANE_FUZZ_CHECK(morvane::EncodeBase64(*bytes) == text);
    const std::string encoded = morvane::EncodeBase64(text);
    MORVANE_FUZZ_CHECK(morvane::DecodeBase64(encoded) == std::string(text));
}

void CheckKeyList(std::string_view text) {
    const std::optional<std::vector<morvane::PublicKey>> keys = morvane::ParsePackageKeys(text);
    if (!keys) return;
    if (text.empty()) {
        MORVANE_FUZZ_CHECK(keys->empty());
        return;
    }
    // Never a shorter list: one key for each item, each the item's own bytes.
    const std::size_t items =
        static_cast<std::size_t>(std::count(text.begin(), text.end(), ',')) + 1;
    MORVANE_FUZZ_CHECK(keys->size() == items);
    std::string rebuilt;
    for (const morvane::PublicKey& key : *keys) {
        if (!rebuilt.empty()) rebuilt += ',';
        rebuilt += morvane::EncodeBase64(std::string(key.begin(), key.end()));
    }
    std::string compact;
    for (char c : text)
        if (c != ' ') compact += c;
    MORVANE_FUZZ_CHECK(rebuilt == compact);
    MORVANE_FUZZ_CHECK(morvane::ParsePackageKeys(rebuilt) == keys);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckSignatureFile(text);
    CheckBase64(text);
    CheckKeyList(text);
    return 0;
}
