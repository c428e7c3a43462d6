#include "service/curl/curl_tls.h"

#include <mutex>

namespace morvane {

namespace {

std::mutex& Guard() {
    static std::mutex guard;
    return guard;
}

std::string& CaFile() {
    static std::string path;
    return path;
}

}  // namespace

void SetCurlCaFile(const std::string& path) {
    std::lock_guard lock(Guard());
    CaFile() = path;
}

std::string CurrentCurlCaFile() {
    std::lock_guard lock(Guard());
    return CaFile();
}

}  // namespace morvane
