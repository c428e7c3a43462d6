#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "fault.h"

namespace morvane::tools {

// The vendor's two endpoints played from a folder, on 127.0.0.1 only, in a background thread:
//   GET /MorvaneFtp.asp   CODT=A the package list of manifest.tsv (or list.txt as it is),
//                         CODT=M the details text of the package whose code has CODP's value,
//                         CODT=L "OK";
//   GET /MorvaneFtp/<file> the archive of the package whose code is that file's name.
// Every request line is kept in memory and appended to requests.log in the folder. See
// README.md for the folder's files and the faults.
class StatusService {
public:
    // Port 0 takes a free port. Throws std::runtime_error when the port cannot be bound or
    // the manifest is malformed.
    explicit StatusService(std::filesystem::path folder, int port = 0);
    ~StatusService();
    StatusService(const StatusService&) = delete;
    StatusService& operator=(const StatusService&) = delete;

    int port() const { return m_port; }
    // "http://127.0.0.1:<port>/MorvaneFtp.asp" and "http://127.0.0.1:<port>/MorvaneFtp/".
    std::string queryServiceUrl() const;
    std::string downloadBaseUrl() const;

    // Stops listening and ends the replies in progress; the destructor does it too.
    void stop();

    // "GET /MorvaneFtp.asp?ID=AB1&CODT=A", one per request received, in order.
    std::vector<std::string> requests() const;

    // Makes the requests for target misbehave until cleared. target is a path
    // ("/MorvaneFtp/ABC.zip", every query) or a path with its query exactly as sent
    // ("/MorvaneFtp.asp?ID=AB1&CODT=A"), which wins over the path alone.
    void setFault(const std::string& target, const Fault& fault);
    void clearFaults();

private:
    class Impl;
    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
};

}  // namespace morvane::tools
