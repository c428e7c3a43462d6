#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "service/curl/curl_timeouts.h"
#include "support/scratch_folder.h"

namespace morvane::test {

// A fresh folder under the system's temporary folder, removed with everything in it.
class TempFolder : public ScratchFolder {
public:
    const std::filesystem::path& Path() const { return path(); }
    std::filesystem::path operator/(const std::string& name) const { return path() / name; }
};

// Bytes that no slip of an offset can reproduce by accident.
inline std::string NoiseBytes(size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

// Every file in the folder with its content, to compare a folder before and after.
inline std::vector<std::pair<std::string, std::string>> FolderContents(
    const std::filesystem::path& folder) {
    std::vector<std::pair<std::string, std::string>> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        files.emplace_back(entry.path().filename().string(), ReadBytes(entry.path()));
    std::sort(files.begin(), files.end());
    return files;
}

// Shortens the adapter's time-outs for one test and puts the program's back afterwards.
class ScopedTimeouts {
public:
    explicit ScopedTimeouts(const CurlTimeouts& timeouts) : m_saved(CurrentCurlTimeouts()) {
        SetCurlTimeouts(timeouts);
    }
    ~ScopedTimeouts() { SetCurlTimeouts(m_saved); }

private:
    CurlTimeouts m_saved;
};

}  // namespace morvane::test
