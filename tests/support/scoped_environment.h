#pragma once

#include <time.h>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace morvane::test {

// Sets (or, with no value, removes) one environment variable for the life of the object and
// puts the old value back afterwards, so one test's setting never leaks into the next.
class ScopedEnvironment {
public:
    ScopedEnvironment(const char* name, std::optional<std::string> value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = std::string(old);
        Set(value);
    }
    ~ScopedEnvironment() { Set(m_old); }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

private:
    void Set(const std::optional<std::string>& value) {
#ifndef _WIN32
        if (value)
            setenv(m_name.c_str(), value->c_str(), 1);
        else
            unsetenv(m_name.c_str());
#else
        _putenv_s(m_name.c_str(), value ? value->c_str() : "");
#endif
    }

    std::string m_name;
    std::optional<std::string> m_old;
};

// A fixed time zone for the life of the object, given as a POSIX TZ text ("MRV-3" is three
// hours east of UTC without summer time), which both C libraries the program runs on read.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const std::string& zone) {
        m_zone.emplace("TZ", zone);
        Reload();
    }
    ~ScopedTimeZone() {
        m_zone.reset();
        Reload();
    }
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    static void Reload() {
#ifndef _WIN32
        tzset();
#else
        _tzset();
#endif
    }

    std::optional<ScopedEnvironment> m_zone;
};

}  // namespace morvane::test
