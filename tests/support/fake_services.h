#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/archive_extractor.h"
#include "core/file_transfer.h"
#include "core/http_client.h"
#include "core/signature_check.h"

namespace morvane::test {

// A status service in memory: records every URL asked for and answers by URL prefix.
class FakeHttpClient final : public HttpClient {
public:
    // Every URL in the order it was asked for.
    std::vector<std::string> urls;
    // When set, answers every request and the prefixes are not consulted.
    std::function<HttpReply(const std::string& url)> handler;

    // URLs beginning with prefix get this body with this HTTP status; the longest matching
    // prefix wins. A URL no prefix matches gets an empty body and no status.
    void Reply(const std::string& prefix, std::string body, int status = 200);
    // URLs beginning with prefix fail outright, as with no connection.
    void Fail(const std::string& prefix, std::string error = "connection refused");

    HttpReply OpenUrl(const std::string& url) override;

    std::vector<std::string> UrlsContaining(const std::string& part) const;

private:
    std::map<std::string, HttpReply> m_replies;
};

// A download that writes a given content, or fails.
class FakeFileTransfer final : public FileTransfer {
public:
    struct Call {
        std::string url;
        std::string localFilename;
    };
    std::vector<Call> calls;
    // What a successful transfer writes.
    std::string content = "PK\x03\x04 archive";
    // A URL containing any of these fails and leaves nothing at the local file.
    std::vector<std::string> failingParts;
    // Run while the transfer is under way, before its outcome is known: the operator's click
    // that the window handles right after the transfer.
    std::function<void(const std::string& url)> during;
    // When not empty, each attempt ends as the next of these (a Complete one writes content);
    // once they are used up, attempts succeed or fail as failingParts says.
    std::deque<TransferOutcome> outcomes;
    // Reported through the progress function, in order, during each scripted attempt.
    std::vector<std::pair<std::int64_t, std::int64_t>> reports;
    // The deadline set before each attempt.
    std::vector<std::chrono::steady_clock::time_point> deadlines;
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    void SetDeadline(std::chrono::steady_clock::time_point d) override {
        deadline = d;
        deadlines.push_back(d);
    }

    TransferOutcome Attempt(const std::string& url, const std::string& localFilename,
                            const ProgressFn& progress) override;
    bool Download(const std::string& url, const std::string& localFilename,
                  const ProgressFn& progress, std::string& error) override;
};

// An extraction that returns scripted codes. On success it writes its entries below the target
// folder; it does not handle obsoleteFiles, which belongs to the real extractor.
class FakeArchiveExtractor final : public ArchiveExtractor {
public:
    std::vector<UnzipOptions> calls;
    // Codes returned in order; kUnzipOk once they are used up.
    std::deque<std::int32_t> results;
    // Relative name and content of the files a successful extraction writes.
    std::vector<std::pair<std::string, std::string>> entries;
    // Run during the extraction, with the options it was given.
    std::function<void(const UnzipOptions&)> during;
    // When not empty, the extraction throws std::runtime_error with this text instead.
    std::string throwWhat;

    std::int32_t Extract(const UnzipOptions& options, UnzipCallbacks& callbacks,
                         std::string& error) override;
};

// A stand-in for Ed25519 that the tests can compute: a key's signature of a message is the key
// followed by a 32-byte digest of the message, so another key, a changed message or any other
// bytes fail as they would with the real scheme.
class FakeSignatureCheck final : public SignatureCheck {
public:
    // The keys tried, in order.
    std::vector<PublicKey> tried;

    static Signature Sign(const PublicKey& key, std::string_view message);
    bool Verify(std::string_view message, const Signature& signature,
                const PublicKey& key) override;
};

// A key made of one repeated byte, distinct for each seed.
PublicKey TestKey(unsigned char seed);

// One line of the package list as the service writes it: the name in columns 1-49, the local
// file name in 51-99, the code in 101-103, the date in 104-113, the size right-aligned in
// 114-121 and the time in 122-129.
std::string ListLine(const std::string& name, const std::string& localFile, const std::string& code,
                     const std::string& date, std::int32_t size, const std::string& time = "");

}  // namespace morvane::test
