#pragma once

#include <curl/curl.h>

#include <string>

namespace morvane {

// One libcurl easy handle, cleaned up on every path out. The library itself is initialised
// once per process, by the first handle.
class CurlEasy {
public:
    CurlEasy();
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    // False when libcurl could not give a handle; nothing else may be called then.
    bool Valid() const { return m_handle != nullptr; }
    CURL* Handle() const { return m_handle; }

    // The settings every GET of the program shares: the URL, http and https only (redirects
    // included, at most a few), the connect time-out, and no signals, since the requests
    // may run on any thread.
    void PrepareGet(const std::string& url);

    CURLcode Perform();

    // The library's own words for a failed Perform, with the detail it gave, for the log.
    std::string ErrorText(CURLcode code) const;

    long ResponseCode() const;

private:
    CURL* m_handle = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
};

}  // namespace morvane
