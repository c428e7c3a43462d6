#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace morvane {

// Receives the bytes of a file in order, a piece at a time.
using TakeBytes = std::function<void(std::string_view piece)>;

// Reads the regular file at path once from start to end, in pieces of a fixed size, so that a
// file of any size costs the same memory. False, with why, when it is not a regular file or
// cannot be read to its end.
bool ReadInPieces(const std::string& path, const TakeBytes& take, std::string& why);

// An archive whose bytes are read once, for their check, and then stay, those very bytes,
// under Path() until the object goes: what is extracted from Path() is what was checked, even
// when the downloaded file is replaced in the meantime.
//
// On Windows the downloaded file itself is held open without sharing writes or deletion, so
// that nobody can change, replace or remove it: Path() is its own name. Elsewhere a file
// cannot be held that way, and a private copy is made while the bytes are read: in a folder
// created for it beside the archive (".morvane-checked-" and 16 random digits, owner only),
// created new, never through a link; Path() names the copy, which goes with its folder when
// the object goes. The copy stays locked (flock) while it is in use; the folders of copies that
// nobody holds, left by runs killed during an install, are removed by the next one made beside
// them. The download is opened without following a link, and only as a regular file.
class CheckedArchive {
public:
    ~CheckedArchive();
    CheckedArchive(const CheckedArchive&) = delete;
    CheckedArchive& operator=(const CheckedArchive&) = delete;

    // Reads the archive at path, giving every byte to take. Nothing, with why, when it cannot
    // be opened as a regular file, read to its end or (elsewhere than on Windows) copied; no
    // copy is left then.
    static std::unique_ptr<CheckedArchive> Take(const std::string& path, const TakeBytes& take,
                                                std::string& why);

    // The file that holds the bytes given to take.
    const std::string& Path() const { return m_path; }

private:
    CheckedArchive() = default;

    std::string m_path;
#ifdef _WIN32
    void* m_handle = nullptr;
#else
    std::string m_folder;
    int m_lock = -1;  // the copy, open and locked while it is in use
#endif
};

}  // namespace morvane
