#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "service/resume_rules.h"

namespace morvane {

// Where a download keeps what it received until the whole body is there: the folder
// ".morvane-partial" beside the archive, this program's own. The folder is created new
// (mode 0700 on Linux) and used only when it proves to be a real folder of this user, not a
// link; a link or a file planted under its name is removed by that name and the folder made
// anew; a folder of another user is left alone and a fresh one of a name not known in advance
// serves that one download, without resuming. Inside, the bytes keep the archive's name and
// the record its name followed by ".record"; each is created exclusively, and an existing one
// is reopened only without following a link and when it is a plain file of this user with no
// other name. Nothing is ever written through a name that leads elsewhere.
class PartialStore {
public:
    static constexpr const char* kFolderName = ".morvane-partial";

    // The store for target (a file in an existing folder); none, with why, when it cannot be.
    static std::unique_ptr<PartialStore> Open(const std::filesystem::path& target,
                                              std::string& error);
    ~PartialStore();
    PartialStore(const PartialStore&) = delete;
    PartialStore& operator=(const PartialStore&) = delete;

    // Bytes held, and the record of their body (none when missing or unreadable).
    std::int64_t Held() const;
    std::optional<PartialRecord> Record() const;
    // False for a store that lasts only this download (its folder goes with it).
    bool Lasting() const;

    // Empties the bytes and writes the record of the body that follows, or removes it.
    bool StartAgain(const std::optional<PartialRecord>& record);
    bool Append(const char* data, std::size_t size);
    // Moves the bytes onto the target, replacing it, and removes the record.
    bool Complete();
    // Removes the bytes and the record.
    void Discard();

    // Why the last operation failed, naming the file.
    const std::string& Error() const;

    class Impl;

private:
    explicit PartialStore(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace morvane
