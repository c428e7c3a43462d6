#include "status_service.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "manifest.h"

#ifndef _WIN32
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace morvane::tools {

namespace {

constexpr const char* kHost = "127.0.0.1";
constexpr const char* kTextType = "text/plain; charset=windows-1252";
constexpr size_t kPieceBytes = 256 * 1024;

// A reply body, read piece by piece so an archive of any size is never held in memory. A range
// request narrows it to a window of the file.
struct Body {
    std::string text;
    std::filesystem::path file;
    std::int64_t size = 0;      // of the window served
    std::int64_t start = 0;     // where the window begins in the file
    std::int64_t fileSize = 0;  // of the whole file
    std::string etag;
    std::string lastModified;
    std::shared_ptr<std::ifstream> in;
    // A multipart reply: its pieces in order, each framing text or a window of the file.
    struct Piece {
        std::string text;
        std::int64_t first = -1;  // in the file; -1 for text
        std::int64_t length = 0;
    };
    std::vector<Piece> pieces;
    std::string contentType;  // of a multipart reply

    static std::shared_ptr<Body> OfText(std::string text) {
        auto body = std::make_shared<Body>();
        body->size = std::int64_t(text.size());
        body->fileSize = body->size;
        body->text = std::move(text);
        return body;
    }

    static std::shared_ptr<Body> OfFile(const std::filesystem::path& file) {
        auto body = std::make_shared<Body>();
        body->file = file;
        body->size = std::int64_t(std::filesystem::file_size(file));
        body->fileSize = body->size;
        // Size and time to the nanosecond: a file written again gets another tag.
        const auto changed = std::filesystem::last_write_time(file);
        const auto stamp = std::chrono::file_clock::to_sys(changed).time_since_epoch().count();
        body->etag = "\"" + std::to_string(body->size) + "-" + std::to_string(stamp) + "\"";
        body->lastModified = HttpDate(changed);
        return body;
    }

    void Narrow(std::int64_t first, std::int64_t count) {
        start = first;
        size = count;
    }

    // Up to count bytes from offset within the window; empty past its end or when the file
    // cannot be read.
    std::string Read(std::int64_t offset, std::int64_t count) {
        count = std::min(count, size - offset);
        if (count <= 0) return {};
        if (!pieces.empty()) return ReadPieces(offset, count);
        if (file.empty()) return text.substr(size_t(start + offset), size_t(count));
        if (!in) in = std::make_shared<std::ifstream>(file, std::ios::binary);
        std::string piece(size_t(count), '\0');
        in->seekg(start + offset);
        in->read(piece.data(), count);
        piece.resize(size_t(in->gcount()));
        return piece;
    }

    // Several ranges, each a part with its headers, between the delimiters.
    void Multipart(const std::vector<std::pair<std::int64_t, std::int64_t>>& ranges,
                   const std::string& type) {
        const std::string boundary = "MorvaneParts0123456789";
        contentType = "multipart/byteranges; boundary=" + boundary;
        std::int64_t total = 0;
        auto text = [&](std::string t) {
            total += std::int64_t(t.size());
            pieces.push_back({std::move(t), -1, 0});
            pieces.back().length = std::int64_t(pieces.back().text.size());
        };
        for (const auto& [first, last] : ranges) {
            text("\r\n--" + boundary + "\r\nContent-Type: " + type + "\r\nContent-Range: bytes " +
                 std::to_string(first) + "-" + std::to_string(last) + "/" +
                 std::to_string(fileSize) + "\r\n\r\n");
            pieces.push_back({{}, first, last - first + 1});
            total += last - first + 1;
        }
        text("\r\n--" + boundary + "--\r\n");
        start = 0;
        size = total;
    }

    std::string ReadPieces(std::int64_t offset, std::int64_t count) {
        std::string out;
        std::int64_t at = 0;
        for (const Piece& p : pieces) {
            if (count <= 0) break;
            if (offset < at + p.length) {
                const std::int64_t from = offset - at;
                const std::int64_t n = std::min(count, p.length - from);
                if (p.first < 0) {
                    out += p.text.substr(size_t(from), size_t(n));
                } else {
                    if (!in) in = std::make_shared<std::ifstream>(file, std::ios::binary);
                    std::string part(size_t(n), '\0');
                    in->clear();
                    in->seekg(p.first + from);
                    in->read(part.data(), n);
                    part.resize(size_t(in->gcount()));
                    out += part;
                    if (std::int64_t(part.size()) != n) break;
                }
                offset += n;
                count -= n;
            }
            at += p.length;
        }
        return out;
    }

    static std::string HttpDate(std::filesystem::file_time_type time) {
        const std::time_t seconds = std::chrono::system_clock::to_time_t(
            std::chrono::file_clock::to_sys(time));
        std::tm utc{};
#ifdef _WIN32
        gmtime_s(&utc, &seconds);
#else
        gmtime_r(&seconds, &utc);
#endif
        char text[64];
        std::strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &utc);
        return text;
    }
};

// "bytes=N-", "bytes=N-M" or "bytes=-N" (the last N bytes), several separated by commas, as
// first and last byte within a file of fileSize bytes; ranges that start past the end are left
// out. None for a value that does not read.
std::optional<std::vector<std::pair<std::int64_t, std::int64_t>>> ByteRanges(
    const std::string& value, std::int64_t fileSize) {
    const std::string prefix = "bytes=";
    if (value.rfind(prefix, 0) != 0) return std::nullopt;
    auto number = [](const std::string& text) -> std::optional<std::int64_t> {
        std::int64_t n = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
        if (text.empty() || ec != std::errc() || end != text.data() + text.size() || n < 0)
            return std::nullopt;
        return n;
    };
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    std::string rest = value.substr(prefix.size());
    while (true) {
        const size_t comma = rest.find(',');
        std::string span = rest.substr(0, comma);
        while (!span.empty() && span.front() == ' ') span.erase(0, 1);
        const size_t dash = span.find('-');
        if (dash == std::string::npos) return std::nullopt;
        if (dash == 0) {
            const auto count = number(span.substr(1));
            if (!count || *count == 0) return std::nullopt;
            if (fileSize > 0) out.emplace_back(std::max<std::int64_t>(0, fileSize - *count), fileSize - 1);
        } else {
            const auto first = number(span.substr(0, dash));
            if (!first) return std::nullopt;
            const std::string tail = span.substr(dash + 1);
            std::int64_t last = fileSize - 1;
            if (!tail.empty()) {
                const auto given = number(tail);
                if (!given || *given < *first) return std::nullopt;
                last = std::min(*given, fileSize - 1);
            }
            if (*first < fileSize) out.emplace_back(*first, last);
        }
        if (comma == std::string::npos) break;
        rest = rest.substr(comma + 1);
    }
    return out;
}

// The request line as logged, with the headers of a resumed download.
std::string LogLine(const httplib::Request& req) {
    std::string line = req.method + " " + req.target;
    if (req.has_header("Range")) line += " Range: " + req.get_header_value("Range");
    if (req.has_header("If-Range")) line += " If-Range: " + req.get_header_value("If-Range");
    return line;
}

std::string ReadText(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (in) text << in.rdbuf();
    return text.str();
}

// What a web server in front of the vendor's script answers on its own.
void HtmlError(httplib::Response& res, int status, const std::string& reason) {
    res.status = status;
    res.set_content("<html><head><title>" + std::to_string(status) + " " + reason +
                        "</title></head><body><h1>" + reason + "</h1></body></html>",
                    "text/html");
}

bool IsPlainFileName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of("/\\:") == std::string::npos;
}

// The reply's header as a web server would write it, for the faults that write the reply
// themselves: status line, type, the headers set so far, then `extra`, then the empty line.
std::string HeaderText(const httplib::Response& res, const char* type, const std::string& extra) {
    const int status = res.status == -1 ? 200 : res.status;
    std::string text = "HTTP/1.1 " + std::to_string(status) +
                       (status == 206 ? " Partial Content" : " OK") + "\r\n";
    text += "Content-Type: " + std::string(type) + "\r\n";
    for (const auto& [name, value] : res.headers) text += name + ": " + value + "\r\n";
    return text + extra + "Connection: close\r\n\r\n";
}

// Writes bytes on the connection the request came on and ends it there: whatever the server
// writes after them goes nowhere. False when the connection cannot be found (on Windows it is
// never looked for).
bool WriteRawAndClose(const httplib::Request& req, const std::string& bytes) {
#ifdef _WIN32
    (void)req;
    (void)bytes;
    return false;
#else
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        const std::string name = entry.path().filename().string();
        if (std::from_chars(name.data(), name.data() + name.size(), fd).ec != std::errc()) continue;
        sockaddr_in peer{}, local{};
        socklen_t peerLength = sizeof peer, localLength = sizeof local;
        if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            peer.sin_family != AF_INET || ntohs(peer.sin_port) != req.remote_port ||
            ntohs(local.sin_port) != req.local_port)
            continue;
        for (size_t sent = 0; sent < bytes.size();) {
            const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) break;
            sent += size_t(n);
        }
        // The connection ends here; the descriptor now leads nowhere, and the server's own
        // reply and close go there.
        const int nowhere = open("/dev/null", O_RDWR | O_CLOEXEC);
        if (nowhere >= 0) {
            dup2(nowhere, fd);
            close(nowhere);
        } else {
            shutdown(fd, SHUT_RDWR);
        }
        return true;
    }
    return false;
#endif
}

std::string Hex(size_t n) {
    char text[32];
    std::snprintf(text, sizeof text, "%zx", n);
    return text;
}

}  // namespace

class StatusService::Impl {
public:
    explicit Impl(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    void Route() {
        m_server.set_pre_routing_handler(
            [this](const httplib::Request& req, httplib::Response& res) {
                Log(LogLine(req));
                return ReplyFault(req, res) ? httplib::Server::HandlerResponse::Handled
                                            : httplib::Server::HandlerResponse::Unhandled;
            });
        m_server.Get("/MorvaneFtp.asp", [this](const httplib::Request& req,
                                               httplib::Response& res) { ServeQuery(req, res); });
        m_server.Get(R"(/MorvaneFtp/([^/]+))",
                     [this](const httplib::Request& req, httplib::Response& res) {
                         ServeArchive(req, res, req.matches[1].str());
                     });
        m_server.set_error_handler(httplib::Server::HandlerWithResponse(
            [](const httplib::Request&, httplib::Response& res) {
                if (!res.body.empty() || res.content_provider_)
                    return httplib::Server::HandlerResponse::Unhandled;
                HtmlError(res, res.status, res.status == 404 ? "Not Found" : "Error");
                return httplib::Server::HandlerResponse::Handled;
            }));
    }

    int Bind(int port) {
        if (port == 0) return m_server.bind_to_any_port(kHost);
        return m_server.bind_to_port(kHost, port) ? port : -1;
    }

    void Start() {
        m_thread = std::thread([this] {
            m_server.listen_after_bind();
            m_listenEnded = true;
        });
        // A stop before the server runs would be lost, and the thread never end.
        while (!m_server.is_running() && !m_listenEnded)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    void Stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_stoppingChanged.notify_all();
        m_server.stop();
        if (m_thread.joinable()) m_thread.join();
    }

    std::vector<std::string> Requests() const {
        std::lock_guard lock(m_mutex);
        return m_requests;
    }

    void SetFault(const std::string& target, const Fault& fault) {
        std::lock_guard lock(m_mutex);
        m_faults[target] = fault;
    }

    void ClearFaults() {
        std::lock_guard lock(m_mutex);
        m_faults.clear();
        m_replaced.clear();
    }

private:
    void ServeQuery(const httplib::Request& req, httplib::Response& res) {
        const std::string kind = req.get_param_value("CODT");
        try {
            if (kind == "A") {
                const auto raw = m_folder / "list.txt";
                if (std::filesystem::is_regular_file(raw))
                    Reply(req, res, Body::OfText(ReadText(raw)), kTextType);
                else
                    Reply(req, res, Body::OfText(ListReplyOf(m_folder, ReadManifest(m_folder))),
                          kTextType);
            } else if (kind == "M") {
                Reply(req, res, Body::OfText(DetailsText(req.get_param_value("CODP"))), kTextType);
            } else if (kind == "L") {
                Reply(req, res, Body::OfText("OK"), kTextType);
            } else {
                HtmlError(res, 400, "Bad Request");
            }
        } catch (const std::exception& e) {
            HtmlError(res, 500, e.what());
        }
    }

    std::string DetailsText(const std::string& codp) const {
        const double number = CodeNumber(codp);
        if (number <= 0) return {};
        for (const ManifestEntry& entry : ReadManifest(m_folder))
            if (CodeNumber(entry.code) == number)
                return entry.details.empty() ? std::string() : ReadText(m_folder / entry.details);
        return {};
    }

    void ServeArchive(const httplib::Request& req, httplib::Response& res,
                      const std::string& file) {
        try {
            std::filesystem::path archive;
            // A package's signature is the file beside its archive, named as the archive
            // with ".sig" after it.
            const bool signature = file.ends_with(".zip.sig");
            const std::string package = signature ? file.substr(0, file.size() - 4) : file;
            for (const ManifestEntry& entry : ReadManifest(m_folder))
                if (PackageCodeOf(entry.name) + ".zip" == package) {
                    archive = ArchiveOf(m_folder, entry);
                    if (signature) archive += ".sig";
                }
            if (archive.empty() && IsPlainFileName(file)) archive = m_folder / file;
            {
                std::lock_guard lock(m_mutex);
                const auto replaced = m_replaced.find(req.path);
                if (replaced != m_replaced.end()) archive = m_folder / replaced->second;
            }
            if (archive.empty() || !std::filesystem::is_regular_file(archive))
                return HtmlError(res, 404, "Not Found");
            auto body = Body::OfFile(archive);
            if (!ApplyRange(req, res, *body)) return;
            const Fault fault = FaultFor(req);
            if (fault.kind == FaultKind::ChangeAfterFirst) SpendOnce(req, fault);
            Reply(req, res, body,
                  !body->contentType.empty() ? body->contentType.c_str()
                  : signature                ? kTextType
                                             : "application/zip");
        } catch (const std::exception& e) {
            HtmlError(res, 500, e.what());
        }
    }

    // The validators of an archive and its range: a Range whose If-Range names the archive as
    // it is now narrows the body to a 206; an If-Range naming another version, or the
    // ignore-range fault, gives the whole body. False when the reply is made already (416).
    bool ApplyRange(const httplib::Request& req, httplib::Response& res, Body& body) {
        const Fault fault = FaultFor(req);
        if (!fault.noEtag) res.set_header("ETag", body.etag);
        res.set_header("Last-Modified", body.lastModified);
        // The library would apply the ranges on its own, without If-Range: they are judged
        // here instead.
        const_cast<httplib::Request&>(req).ranges.clear();
        if (!req.has_header("Range") || fault.kind == FaultKind::IgnoreRange) return true;
        if (req.has_header("If-Range")) {
            const std::string validator = req.get_header_value("If-Range");
            const bool current = validator.starts_with("\"")
                                     ? !fault.noEtag && validator == body.etag
                                     : validator == body.lastModified;
            if (!current) return true;
        }
        const auto ranges = ByteRanges(req.get_header_value("Range"), body.fileSize);
        if (!ranges || ranges->empty()) {
            HtmlError(res, 416, "Range Not Satisfiable");
            res.set_header("Content-Range", "bytes */" + std::to_string(body.fileSize));
            return false;
        }
        if (ranges->size() > 1 && fault.kind == FaultKind::MultiRangeWhole) return true;
        res.status = 206;
        if (ranges->size() > 1 && fault.kind != FaultKind::MultiRangeOnePart) {
            body.Multipart(*ranges, "application/zip");
            return true;
        }
        // One range, or several answered as one part from the first to the last.
        std::int64_t first = ranges->front().first, last = ranges->front().second;
        for (const auto& [f, l] : *ranges) {
            first = std::min(first, f);
            last = std::max(last, l);
        }
        body.Narrow(first, last - first + 1);
        res.set_header("Content-Range", "bytes " + std::to_string(first) + "-" +
                                            std::to_string(last) + "/" +
                                            std::to_string(body.fileSize));
        return true;
    }

    // The faults that need no body, for any path: true when the reply is made.
    bool ReplyFault(const httplib::Request& req, httplib::Response& res) {
        const Fault fault = FaultFor(req);
        switch (fault.kind) {
            case FaultKind::Delay:
                if (Pause(fault.pause)) return false;
                HtmlError(res, 503, "Service Unavailable");
                return true;
            case FaultKind::Status500:
                HtmlError(res, 500, "Internal Server Error");
                return true;
            case FaultKind::Status404:
                HtmlError(res, 404, "Not Found");
                return true;
            case FaultKind::Redirect:
                res.set_redirect(fault.location);
                return true;
            case FaultKind::RedirectLoop:
                res.set_redirect(req.target);
                return true;
            default:
                return false;
        }
    }

    // The reply with its body, dealt out as the path's fault says.
    void Reply(const httplib::Request& req, httplib::Response& res, std::shared_ptr<Body> body,
               const char* type) {
        const Fault fault = FaultFor(req);
        const std::int64_t size = body->size;
        if (fault.kind == FaultKind::CutOnce || fault.kind == FaultKind::ChangeAfterCut)
            SpendOnce(req, fault);
        switch (fault.kind) {
            case FaultKind::Drip:
                res.set_content_provider(
                    size_t(size), type,
                    [this, body, piece = fault.bytes, pause = fault.pause](
                        size_t offset, size_t length, httplib::DataSink& sink) {
                        const std::string part =
                            body->Read(std::int64_t(offset), std::min<std::int64_t>(piece, length));
                        return !part.empty() && sink.write(part.data(), part.size()) &&
                               Pause(pause);
                    });
                return;
            case FaultKind::CloseWithLength:
            case FaultKind::CutOnce:
            case FaultKind::ChangeAfterCut:
                res.set_content_provider(
                    size_t(size), type,
                    [this, body, cut = fault.bytes](size_t offset, size_t length,
                                                    httplib::DataSink& sink) {
                        const std::int64_t left = cut - std::int64_t(offset);
                        if (left <= 0 || Stopping()) return false;  // closes the connection
                        return Send(*body, offset, std::min<std::int64_t>(left, length), sink);
                    });
                return;
            case FaultKind::CloseWithoutLength:
                res.set_chunked_content_provider(
                    type, [this, body, cut = std::min(fault.bytes, size)](size_t offset,
                                                                          httplib::DataSink& sink) {
                        const std::int64_t left = cut - std::int64_t(offset);
                        // No last chunk: the client sees the body end early.
                        if (left <= 0 || Stopping()) return false;
                        return Send(*body, offset, left, sink);
                    });
                return;
            case FaultKind::WrongLength: {
                const std::int64_t announced = std::max<std::int64_t>(1, size + fault.bytes);
                res.set_content_provider(
                    size_t(announced), type,
                    [this, body](size_t offset, size_t, httplib::DataSink& sink) {
                        // Short of a long announcement the connection closes; past a short
                        // one the client has stopped reading.
                        if (std::int64_t(offset) >= body->size || Stopping()) return false;
                        return Send(*body, offset, body->size - std::int64_t(offset), sink);
                    });
                return;
            }
            case FaultKind::EndlessDrip:
                res.set_chunked_content_provider(
                    type, [this, piece = fault.bytes, pause = fault.pause](size_t,
                                                                         httplib::DataSink& sink) {
                        const std::string filler(size_t(piece), 'X');
                        return !Stopping() && sink.write(filler.data(), filler.size()) &&
                               Pause(pause);
                    });
                return;
            case FaultKind::Overlong:
                // A length announced beside a chunked body, which the body then overruns.
                res.set_header("Content-Length", std::to_string(size));
                res.set_chunked_content_provider(
                    type, [this, body, total = size + fault.bytes](size_t offset,
                                                                    httplib::DataSink& sink) {
                        const std::int64_t left = total - std::int64_t(offset);
                        if (left <= 0 || Stopping()) {
                            sink.done();
                            return true;
                        }
                        if (std::int64_t(offset) < body->size)
                            return Send(*body, offset, body->size - std::int64_t(offset), sink);
                        const std::string filler(size_t(std::min<std::int64_t>(left, kPieceBytes)),
                                                 'X');
                        return sink.write(filler.data(), filler.size());
                    });
                return;
            case FaultKind::CutHeader: {
                const std::string header = HeaderText(
                    res, type, "Content-Length: " + std::to_string(size) + "\r\n");
                if (!WriteRawAndClose(req, header.substr(0, size_t(std::max<std::int64_t>(
                                                               0, fault.bytes)))))
                    HtmlError(res, 501, "Not Implemented");
                return;
            }
            case FaultKind::Trailers: {
                // Trailers that, taken as the reply's, would make it another (empty) body.
                std::string reply = HeaderText(res, type, "Transfer-Encoding: chunked\r\n");
                for (std::int64_t offset = 0; offset < size;) {
                    const std::string part = body->Read(offset, kPieceBytes);
                    if (part.empty()) break;
                    reply += Hex(part.size()) + "\r\n" + part + "\r\n";
                    offset += std::int64_t(part.size());
                }
                reply += "0\r\nContent-Length: 0\r\nETag: \"trailer\"\r\n"
                         "Content-Range: bytes 0-0/1\r\n"
                         "Last-Modified: Thu, 01 Jan 1970 00:00:00 GMT\r\n\r\n";
                if (!WriteRawAndClose(req, reply)) HtmlError(res, 501, "Not Implemented");
                return;
            }
            case FaultKind::EndlessBody:
                res.set_chunked_content_provider(type, [this](size_t, httplib::DataSink& sink) {
                    static const std::string filler(kPieceBytes, 'X');
                    return !Stopping() && sink.write(filler.data(), filler.size());
                });
                return;
            default:
                break;
        }

        if (res.status == -1) res.status = 200;
        if (size == 0) return res.set_content("", type);
        res.set_content_provider(
            size_t(size), type,
            [this, body](size_t offset, size_t length, httplib::DataSink& sink) {
                return !Stopping() && Send(*body, offset, length, sink);
            });
    }

    static bool Send(Body& body, size_t offset, std::int64_t count, httplib::DataSink& sink) {
        const std::string part =
            body.Read(std::int64_t(offset), std::min<std::int64_t>(count, kPieceBytes));
        return !part.empty() && sink.write(part.data(), part.size());
    }

    Fault FaultFor(const httplib::Request& req) const {
        std::lock_guard lock(m_mutex);
        auto it = m_faults.find(req.target);
        if (it == m_faults.end()) it = m_faults.find(req.path);
        return it == m_faults.end() ? Fault{} : it->second;
    }

    // A fault that plays once: the later requests of its target are served normally, or,
    // after a change, from the fault's other file.
    void SpendOnce(const httplib::Request& req, const Fault& fault) {
        std::lock_guard lock(m_mutex);
        if (m_faults.erase(req.target) == 0) m_faults.erase(req.path);
        if (fault.kind == FaultKind::ChangeAfterCut || fault.kind == FaultKind::ChangeAfterFirst)
            m_replaced[req.path] = fault.location;
    }

    void Log(const std::string& line) {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(line);
        std::ofstream log(m_folder / "requests.log", std::ios::binary | std::ios::app);
        log << line << '\n';
    }

    bool Stopping() const {
        std::lock_guard lock(m_mutex);
        return m_stopped;
    }

    bool Pause(std::chrono::milliseconds pause) {
        std::unique_lock lock(m_mutex);
        return !m_stoppingChanged.wait_for(lock, pause, [this] { return m_stopped; });
    }

    std::filesystem::path m_folder;
    httplib::Server m_server;
    std::thread m_thread;
    std::atomic<bool> m_listenEnded = false;

    mutable std::mutex m_mutex;
    std::condition_variable m_stoppingChanged;
    bool m_stopped = false;
    std::vector<std::string> m_requests;
    std::map<std::string, Fault> m_faults;
    std::map<std::string, std::string> m_replaced;  // path -> the folder's file served now
};

StatusService::StatusService(std::filesystem::path folder, int port)
    : m_impl(std::make_unique<Impl>(folder)) {
    if (!std::filesystem::is_directory(folder))
        throw std::runtime_error("the folder " + folder.string() + " does not exist");
    ReadManifest(folder);  // a malformed manifest is reported now, not at the first request
    m_impl->Route();
    m_port = m_impl->Bind(port);
    if (m_port <= 0)
        throw std::runtime_error("cannot listen on " + std::string(kHost) + " port " +
                                 std::to_string(port));
    m_impl->Start();
}

StatusService::~StatusService() { stop(); }

std::string StatusService::queryServiceUrl() const {
    return "http://" + std::string(kHost) + ":" + std::to_string(m_port) + "/MorvaneFtp.asp";
}

std::string StatusService::downloadBaseUrl() const {
    return "http://" + std::string(kHost) + ":" + std::to_string(m_port) + "/MorvaneFtp/";
}

void StatusService::stop() { m_impl->Stop(); }

std::vector<std::string> StatusService::requests() const { return m_impl->Requests(); }

void StatusService::setFault(const std::string& target, const Fault& fault) {
    m_impl->SetFault(target, fault);
}

void StatusService::clearFaults() { m_impl->ClearFaults(); }

}  // namespace morvane::tools
