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
    // may run on any thread; the proxy of the user's Internet Options unless the proxy
    // environment variables are set; the CaFile setting's certificates when it is set.
    void PrepareGet(const std::string& url);

    // The proxy PrepareGet chose from the Internet Options ("" for a direct connection, and
    // when the environment or nothing chose one).
    std::string Proxy() const;

    CURLcode Perform();

    // The library's own words for a failed Perform, with the detail it gave, for the log.
    std::string ErrorText(CURLcode code) const;

    long ResponseCode() const;

private:
    CURL* m_handle = nullptr;
    char m_errorBuffer[CURL_ERROR_SIZE] = {};
    std::string m_proxy;
    std::string m_caFile;
};

// The extra header lines of one request, freed on every path out. libcurl reads them while
// the request runs: the list must live until Perform has returned.
class CurlHeaderList {
public:
    CurlHeaderList() = default;
    ~CurlHeaderList();
    CurlHeaderList(const CurlHeaderList&) = delete;
    CurlHeaderList& operator=(const CurlHeaderList&) = delete;

    void Add(const std::string& line);
    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

}  // namespace morvane
