#include "service/proxy_choice.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/scoped_environment.h"

namespace morvane {
namespace {

TEST(ProxyForUrl, FollowsTheInternetOptions) {
    const struct {
        bool enabled;
        const char* server;
        const char* bypass;
        const char* url;
        const char* proxy;
    } cases[] = {
        // Switched off, or nothing named: direct.
        {false, "proxy.lan:8080", "", "http://update.example.com/x", ""},
        {true, "", "", "http://update.example.com/x", ""},
        // One proxy for every protocol; Windows' default port is 80.
        {true, "proxy.lan:8080", "", "http://update.example.com/x", "http://proxy.lan:8080"},
        {true, "proxy.lan:8080", "", "https://update.example.com/x", "http://proxy.lan:8080"},
        {true, "proxy.lan", "", "http://update.example.com/x", "http://proxy.lan:80"},
        {true, " proxy.lan:3128 ", "", "http://h.example.com/", "http://proxy.lan:3128"},
        // Per protocol: the URL's own entry; none for it and no socks entry: direct.
        {true, "http=web.lan:81;https=tls.lan:82", "", "http://h.example.com/", "http://web.lan:81"},
        {true, "http=web.lan:81;https=tls.lan:82", "", "https://h.example.com/", "http://tls.lan:82"},
        {true, "HTTPS=tls.lan:82", "", "http://h.example.com/", ""},
        {true, "ftp=f.lan:21;socks=s.lan:1081", "", "https://h.example.com/", "socks4://s.lan:1081"},
        {true, "socks=s.lan", "", "http://h.example.com/", "socks4://s.lan:1080"},
        {true, "http=http://web.lan:81", "", "http://h.example.com/", "http://web.lan:81"},
        // Bypassed hosts: exact, wildcards, case, port, scheme, <local>.
        {true, "p.lan:1", "update.example.com", "http://update.example.com/x", ""},
        {true, "p.lan:1", "UPDATE.Example.COM", "http://update.example.com/x", ""},
        {true, "p.lan:1", "update.example.com", "http://other.example.com/x", "http://p.lan:1"},
        {true, "p.lan:1", "*.example.com", "http://update.example.com/x", ""},
        {true, "p.lan:1", "*.example.com", "http://example.com/x", "http://p.lan:1"},
        {true, "p.lan:1", "10.*;*.intra", "http://10.1.2.3/x", ""},
        {true, "p.lan:1", "10.*;*.intra", "http://srv.intra:8080/x", ""},
        {true, "p.lan:1", "srv.intra:8080", "http://srv.intra:8080/x", ""},
        {true, "p.lan:1", "srv.intra:8080", "http://srv.intra:9090/x", "http://p.lan:1"},
        {true, "p.lan:1", "https://*.example.com", "https://a.example.com/", ""},
        {true, "p.lan:1", "https://*.example.com", "http://a.example.com/", "http://p.lan:1"},
        {true, "p.lan:1", "<local>", "http://updateserver/x", ""},
        {true, "p.lan:1", "<local>", "http://updateserver.lan/x", "http://p.lan:1"},
        {true, "p.lan:1", "a.lan; b.lan ;;c.lan", "http://b.lan/", ""},
        {true, "p.lan:1", "", "http://user:pw@h.example.com:8/x", "http://p.lan:1"},
        {true, "p.lan:1", "h.example.com", "http://user:pw@h.example.com:8/x", ""},
        // Loopback is always direct, as on Windows, unless <-loopback> says otherwise.
        {true, "p.lan:1", "", "http://127.0.0.1:8080/x", ""},
        {true, "p.lan:1", "", "http://localhost/x", ""},
        {true, "p.lan:1", "", "http://[::1]:80/x", ""},
        {true, "p.lan:1", "<-loopback>", "http://127.0.0.1:8080/x", "http://p.lan:1"},
        // A URL without a host is left alone.
        {true, "p.lan:1", "", "not a url", ""},
    };
    for (const auto& c : cases) {
        const InternetOptionsProxy options{c.enabled, c.server, c.bypass};
        EXPECT_EQ(ProxyForUrl(options, c.url), c.proxy)
            << "server [" << c.server << "] bypass [" << c.bypass << "] url " << c.url;
    }
}

TEST(ProxyEnvironmentSet, AnyProxyVariableInEitherCase) {
    const char* names[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};
    // Every variable cleared for the test, put back at its end.
    std::vector<std::unique_ptr<test::ScopedEnvironment>> cleared;
    for (const char* name : names)
        cleared.push_back(std::make_unique<test::ScopedEnvironment>(name, std::nullopt));
    EXPECT_FALSE(ProxyEnvironmentSet());
    {
        test::ScopedEnvironment empty("https_proxy", "");
        EXPECT_FALSE(ProxyEnvironmentSet()) << "an empty variable names no proxy";
    }
    for (const char* name : names) {
        test::ScopedEnvironment one(name, "http://127.0.0.1:3128");
        EXPECT_TRUE(ProxyEnvironmentSet()) << name;
    }
}

}  // namespace
}  // namespace morvane
