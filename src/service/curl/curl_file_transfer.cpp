#include "service/curl/curl_file_transfer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/paths.h"
#include "service/curl/curl_easy.h"
#include "service/curl/curl_timeouts.h"

namespace morvane {

namespace {

// The window repaints its progress band on each report; more often than this only slows
// the transfer.
constexpr std::chrono::milliseconds kProgressInterval{100};

// Collects the body in a large buffer and writes it to the partial file in big blocks.
class PartialFile {
public:
    explicit PartialFile(const std::filesystem::path& path) : m_path(path) {
        // Unbuffered stream: the only buffering is ours, so each flush is one write.
        m_out.rdbuf()->pubsetbuf(nullptr, 0);
        errno = 0;
        m_out.open(path, std::ios::binary | std::ios::trunc);
        if (!m_out) Fail("cannot be created");
        m_buffer.reserve(CurlFileTransfer::kWriteBufferBytes);
    }

    bool Write(const char* data, size_t size) {
        if (!m_error.empty()) return false;
        while (size > 0) {
            const size_t room = m_buffer.capacity() - m_buffer.size();
            const size_t take = size < room ? size : room;
            m_buffer.insert(m_buffer.end(), data, data + take);
            data += take;
            size -= take;
            if (m_buffer.size() == m_buffer.capacity() && !Flush()) return false;
        }
        return true;
    }

    // Writes what is left and closes the file; false when any write failed (a full disk).
    bool Finish() {
        if (m_out.is_open()) {
            if (m_error.empty()) Flush();
            errno = 0;
            m_out.close();
            if (m_error.empty() && m_out.fail()) Fail("could not be written");
        }
        return m_error.empty();
    }

    bool Opened() const { return m_out.is_open(); }
    std::int64_t BytesReceived() const { return m_received; }
    const std::string& Error() const { return m_error; }

private:
    bool Flush() {
        if (!m_buffer.empty()) {
            errno = 0;
            m_out.write(m_buffer.data(), std::streamsize(m_buffer.size()));
            if (!m_out) return Fail("could not be written");
            m_received += std::int64_t(m_buffer.size());
            m_buffer.clear();
        }
        return true;
    }

    bool Fail(const char* what) {
        const int code = errno;
        m_error = "the file " + m_path.string() + " " + what;
        if (code != 0) m_error += std::string(" (") + std::strerror(code) + ")";
        return false;
    }

    std::filesystem::path m_path;
    std::ofstream m_out;
    std::vector<char> m_buffer;
    std::int64_t m_received = 0;
    std::string m_error;
};

struct TransferState {
    PartialFile* file;
    const ProgressFn* progress;
    std::chrono::steady_clock::time_point lastReport{};
};

size_t WriteToFile(char* data, size_t size, size_t count, void* userData) {
    auto* state = static_cast<TransferState*>(userData);
    const size_t bytes = size * count;
    return state->file->Write(data, bytes) ? bytes : 0;
}

int ReportProgress(void* userData, curl_off_t total, curl_off_t done, curl_off_t, curl_off_t) {
    auto* state = static_cast<TransferState*>(userData);
    const auto now = std::chrono::steady_clock::now();
    if (now - state->lastReport >= kProgressInterval) {
        state->lastReport = now;
        (*state->progress)(std::int64_t(done), std::int64_t(total));
    }
    return 0;
}

long StallSeconds(std::chrono::milliseconds stall) {
    const long seconds = long((stall.count() + 999) / 1000);
    return seconds < 1 ? 1 : seconds;
}

}  // namespace

bool CurlFileTransfer::Download(const std::string& url, const std::string& localFilename,
                                const ProgressFn& progress, std::string& error) {
    const std::filesystem::path target = PathFromText(localFilename);
    std::filesystem::path partial = target;
    partial += ".part";

    CurlEasy easy;
    if (!easy.Valid()) {
        error = "libcurl could not start a transfer";
        return false;
    }
    PartialFile file(partial);
    if (!file.Opened()) {
        error = file.Error();
        return false;
    }

    TransferState state{&file, &progress};
    easy.PrepareGet(url);
    CURL* h = easy.Handle();
    // A 4xx or 5xx body (an error page) must never become the archive.
    curl_easy_setopt(h, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(h, CURLOPT_BUFFERSIZE, long(kReceiveBufferBytes));
    curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, WriteToFile);
    curl_easy_setopt(h, CURLOPT_WRITEDATA, &state);
    // Below one byte a second for the whole stall time counts as a dead connection.
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, StallSeconds(CurrentCurlTimeouts().stall));
    if (progress) {
        curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, ReportProgress);
        curl_easy_setopt(h, CURLOPT_XFERINFODATA, &state);
        curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
    }

    const CURLcode code = easy.Perform();
    const bool written = file.Finish();
    const long status = easy.ResponseCode();
    curl_off_t announced = -1;
    curl_easy_getinfo(h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);

    if (!written)
        error = file.Error();
    else if (code != CURLE_OK)
        error = easy.ErrorText(code);
    else if (status < 200 || status > 299)
        error = "HTTP status " + std::to_string(status);
    else if (announced >= 0 && announced != file.BytesReceived())
        error = "the body ended after " + std::to_string(file.BytesReceived()) + " of " +
                std::to_string(announced) + " bytes";

    std::error_code ignored;
    if (error.empty()) {
        std::error_code renameError;
        std::filesystem::rename(partial, target, renameError);
        if (!renameError) {
            if (progress) progress(file.BytesReceived(), file.BytesReceived());
            return true;
        }
        error = "the file " + target.string() + " could not be replaced (" + renameError.message() +
                ")";
    }
    std::filesystem::remove(partial, ignored);
    return false;
}

}  // namespace morvane
