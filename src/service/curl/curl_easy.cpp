#include "service/curl/curl_easy.h"

#include <mutex>

#include "core/code_page.h"
#include "service/curl/curl_timeouts.h"
#include "service/curl/curl_tls.h"
#include "service/curl/internet_options.h"
#include "service/proxy_choice.h"

namespace morvane {

namespace {

// A redirect chain longer than this is a loop or a misconfigured server.
constexpr long kMaxRedirects = 5;

void InitLibraryOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

CurlEasy::CurlEasy() {
    InitLibraryOnce();
    m_handle = curl_easy_init();
}

CurlEasy::~CurlEasy() {
    if (m_handle) curl_easy_cleanup(m_handle);
}

void CurlEasy::PrepareGet(const std::string& url) {
    const CurlTimeouts timeouts = CurrentCurlTimeouts();
    curl_easy_setopt(m_handle, CURLOPT_ERRORBUFFER, m_errorBuffer);
    curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
    curl_easy_setopt(m_handle, CURLOPT_REDIR_PROTOCOLS, long(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    curl_easy_setopt(m_handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(m_handle, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(m_handle, CURLOPT_CONNECTTIMEOUT_MS, long(timeouts.connect.count()));

    // The proxy environment variables, which libcurl reads itself, come first; without them
    // the request goes as the user's Internet Options say (on Windows), chosen for its URL.
    if (!ProxyEnvironmentSet()) {
        if (const std::optional<InternetOptionsProxy> options = UserInternetOptions()) {
            m_proxy = ProxyForUrl(*options, url);
            curl_easy_setopt(m_handle, CURLOPT_PROXY, m_proxy.c_str());
        }
    }

    const std::string caFile = CurrentCurlCaFile();
    if (!caFile.empty()) {
#ifdef _WIN32
        // libcurl built for Unicode names its files in UTF-8.
        m_caFile = Cp1252ToUtf8(caFile);
#else
        m_caFile = caFile;
#endif
        curl_easy_setopt(m_handle, CURLOPT_CAINFO, m_caFile.c_str());
    }
}

std::string CurlEasy::Proxy() const { return m_proxy; }

CURLcode CurlEasy::Perform() {
    m_errorBuffer[0] = '\0';
    return curl_easy_perform(m_handle);
}

std::string CurlEasy::ErrorText(CURLcode code) const {
    std::string text = curl_easy_strerror(code);
    if (m_errorBuffer[0] != '\0') text += std::string(": ") + m_errorBuffer;
    return text;
}

long CurlEasy::ResponseCode() const {
    long status = 0;
    curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

CurlHeaderList::~CurlHeaderList() {
    if (m_list) curl_slist_free_all(m_list);
}

void CurlHeaderList::Add(const std::string& line) {
    m_list = curl_slist_append(m_list, line.c_str());
}

}  // namespace morvane
