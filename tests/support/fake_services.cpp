/*
 * These fakes replace the HTTP client, the file transfer, the archive extractor and the signature
 * check with versions driven by public fields that a test fills in first. A request is noted in a
 * list, and where a hook is set it runs before the result is settled, so a test can step in
 * midway. Scripted queues are used up from the front, and a default behaviour takes over once they
 * are empty. Successful transfers and extractions go through WriteFile and leave real files, so
 * the code under test finds them on disk.
 */
#include "support/fake_services.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>

#include "core/paths.h"

namespace morvane::test {

namespace {

// Cuts or pads to exactly width bytes: with width 3, "ABCD" gives "ABC" and "A" gives "A" plus two
// spaces.
std::string Fit(const std::string& text, std::size_t width) {
    std::string out = text.substr(0, width);
    out.resize(width, ' ');
    return out;
}

bool WriteFile(const std::string& path, const std::string& content) {
    // Binary mode keeps line ends as given, and trunc drops any earlier content. The stream
    // creates no folders, so the parent folder must exist already.
    std::ofstream out(PathFromText(path), std::ios::binary | std::ios::trunc);
    out << content;
    return static_cast<bool>(out);
}

}  // namespace

void FakeHttpClient::Reply(const std::string& prefix, std::string body, int status) {
    // Assignment replaces an earlier entry, so a test can change the answer for a prefix between
    // two requests.
    m_replies[prefix] = HttpReply{false, std::move(body), "", status};
}

// Shares the map with Reply: for the same prefix, whichever was called last decides.
void FakeHttpClient::Fail(const std::string& prefix, std::string error) {
    m_replies[prefix] = HttpReply{true, "", std::move(error)};
}

HttpReply FakeHttpClient::OpenUrl(const std::string& url) {
    // Noted before the handler runs, so a request whose handler throws is still on record.
    urls.push_back(url);
    if (handler) return handler(url);
    const HttpReply* best = nullptr;
    std::size_t bestLength = 0;
    for (const auto& [prefix, reply] : m_replies) {
        if (url.rfind(prefix, 0) == 0 && (best == nullptr || prefix.size() > bestLength)) {
            best = &reply;
            bestLength = prefix.size();
        }
    }
    return best != nullptr ? *best : HttpReply{};
}

std::vector<std::string> FakeHttpClient::UrlsContaining(const std::string& part) const {
    std::vector<std::string> out;
    for (const auto& url : urls)
        if (url.find(part) != std::string::npos) out.push_back(url);
    return out;
}

TransferOutcome FakeFileTransfer::Attempt(const std::string& url,
                                         const std::string& localFilename,
                                         const ProgressFn& progress) {
    // Without a script the base class runs the attempt. Nothing is added to calls here in that
    // case, because Download makes its own entry.
    if (outcomes.empty()) return FileTransfer::Attempt(url, localFilename, progress);
    // Copied before the pop, which destroys the element that front() refers to.
    TransferOutcome outcome = outcomes.front();
    outcomes.pop_front();
    calls.push_back(Call{url, localFilename});
    for (const auto& [done, total] : reports)
        if (progress) progress(done, total);
    if (during) during(url);
    // The file is written only for a Complete outcome and only after the hook has run. If the
    // write fails, the scripted success becomes a local failure, so Complete is not returned
    // without a file.
    if (outcome.end == TransferEnd::Complete && !WriteFile(localFilename, content)) {
        outcome.end = TransferEnd::LocalFailure;
        outcome.error = "cannot write " + localFilename;
    }
    return outcome;
}

bool FakeFileTransfer::Download(const std::string& url, const std::string& localFilename,
                                const ProgressFn& progress, std::string& error) {
    calls.push_back(Call{url, localFilename});
    if (during) during(url);
    // Checked before the write, so a failing URL leaves whatever was at the local file untouched.
    for (const auto& part : failingParts) {
        if (url.find(part) != std::string::npos) {
            error = "HTTP 404";
            return false;
        }
    }
    if (!WriteFile(localFilename, content)) {
        error = "cannot write " + localFilename;
        return false;
    }
    // A single report of the full size, made once the file exists: the default content gives 12 of
    // 12.
    if (progress)
        progress(static_cast<std::int64_t>(content.size()),
                 static_cast<std::int64_t>(content.size()));
    return true;
}

std::int32_t FakeArchiveExtractor::Extract(const UnzipOptions& options, UnzipCallbacks&,
                                           std::string& error) {
    calls.push_back(options);
    if (during) during(options);
    // Thrown after the call is recorded but before a code is taken, so the results queue stays as
    // it was.
    if (!throwWhat.empty()) throw std::runtime_error(throwWhat);
    std::int32_t code = kUnzipOk;
    if (!results.empty()) {
        code = results.front();
        results.pop_front();
    }
    // A scripted failure returns before any entry is written.
    if (code != kUnzipOk) {
        error = "scripted failure " + std::to_string(code);
        return code;
    }
    for (const auto& [name, content] : entries) {
        // The name is appended directly, so targetDir must end with a separator, and subfolders
        // named in an entry must exist. Entries written before a failing one stay on disk.
        if (!WriteFile(options.targetDir + name, content)) {
            error = "cannot write " + name;
            return kUnzipDiskFull;
        }
    }
    return kUnzipOk;
}

// Fills the signature in two parts, the key first and then four 8-byte digests, low byte first:
// byte 3 of digest 2 lands 19 bytes after the key.
Signature FakeSignatureCheck::Sign(const PublicKey& key, std::string_view message) {
    Signature signature{};
    std::copy(key.begin(), key.end(), signature.begin());
    // Four FNV-1a digests with different starting values: every byte of the message counts.
    for (std::size_t part = 0; part < 4; ++part) {
        std::uint64_t digest = 0xCBF29CE484222325ull + part;
        // The cast keeps bytes above 0x7F from being sign-extended where char is signed, so the
        // digest is the same on every platform. The unsigned product simply wraps at 64 bits.
        for (char c : message) digest = (digest ^ static_cast<unsigned char>(c)) * 0x100000001B3ull;
        for (std::size_t b = 0; b < 8; ++b)
            signature[kPublicKeyBytes + part * 8 + b] =
                static_cast<unsigned char>(digest >> (8 * b));
    }
    return signature;
}

bool FakeSignatureCheck::Verify(std::string_view message, const Signature& signature,
                                const PublicKey& key) {
    // Added whether or not the key matches, so a test can see which keys were tried before the
    // right one.
    tried.push_back(key);
    return Sign(key, message) == signature;
}

PublicKey TestKey(unsigned char seed) {
    PublicKey key;
    key.fill(seed);
    return key;
}

std::string ListLine(const std::string& name, const std::string& localFile, const std::string& code,
                     const std::string& date, std::int32_t size, const std::string& time) {
    std::string sizeText = std::to_string(size);
    // Pads on the left, so 1234 becomes four spaces and "1234". A size must fit in eight
    // characters for the time to start in its column.
    if (sizeText.size() < 8) sizeText.insert(0, 8 - sizeText.size(), ' ');
    // The widths add up to 49+1+49+1+3+10+8+8 = 129. An omitted time still takes its eight spaces,
    // so the line length does not change.
    return Fit(name, 49) + ' ' + Fit(localFile, 49) + ' ' + Fit(code, 3) + Fit(date, 10) +
           sizeText + Fit(time, 8);
}

}  // namespace morvane::test
