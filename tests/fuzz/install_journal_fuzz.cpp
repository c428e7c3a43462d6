// The start-up recovery on an arbitrary journal, in a staging folder this program made, beside
// staged files, kept files and an installation several folders deep with a link planted in it
// that leads outside. Whatever the bytes: nothing outside the upgrade folder changes, nor
// anything in it that the journal does not name; a journal that is refused changes nothing
// and its folder is set aside whole; a sound one reads back as itself; one carried out to the
// end leaves every entry in the state its direction asks for (all or nothing), no staging
// folder, and nothing for a second start to do; one that could not be carried out is kept.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <system_error>

#include "extract/install_journal.h"
#include "extract/install_recovery.h"
#include "fuzz_check.h"

namespace fs = std::filesystem;
using morvane::InstallJournal;

namespace {

// The staged files the sandbox holds, "0" to "11", and the kept files "old-0" and "old-1".
constexpr int kStagedFiles = 12;

using Tree = std::map<std::string, std::string>;

Tree TreeOf(const fs::path& root, const fs::path& skip = {}) {
    Tree tree;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) return tree;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const fs::path& path = it->path();
        if (!skip.empty() && path == skip) {
            it.disable_recursion_pending();
            continue;
        }
        const std::string name = fs::relative(path, root).generic_string();
        const fs::file_status status = fs::symlink_status(path, ec);
        if (fs::is_symlink(status)) {
            tree[name] = "link " + fs::read_symlink(path, ec).string();
        } else if (fs::is_directory(status)) {
            tree[name] = "folder";
        } else if (fs::is_regular_file(status)) {
            std::ifstream in(path, std::ios::binary);
            tree[name] = "file " + std::string(std::istreambuf_iterator<char>(in), {});
        } else {
            tree[name] = "other";
        }
    }
    return tree;
}

void Write(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

bool SameJournal(const InstallJournal& a, const InstallJournal& b) {
    if (a.direction != b.direction || a.package != b.package || a.reportCode != b.reportCode ||
        a.createdFolders != b.createdFolders || a.removals != b.removals ||
        a.entries.size() != b.entries.size())
        return false;
    for (std::size_t i = 0; i < a.entries.size(); ++i)
        if (a.entries[i].staged != b.entries[i].staged || a.entries[i].backup != b.entries[i].backup ||
            a.entries[i].relativeName != b.entries[i].relativeName)
            return false;
    return true;
}

struct Sandbox {
    fs::path root;
    fs::path upgrade;
    fs::path staging;
    Tree outsideBefore;

    Sandbox() {
        // On a memory file system where there is one: every recovery flushes its disk.
        std::error_code ec;
        const fs::path base =
            fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
        root = base / ("morvane-fuzz-journal-" + std::to_string(getpid()));
        fs::remove_all(root);
        upgrade = root / "l1" / "l2" / "host" / "Upgrade";
        staging = upgrade / morvane::kStagingFolderName;
        Write(root / "outside" / "canary.txt", "must never change");
        Write(root / "outside" / "5", "a file outside named as a staged one");
        Write(root / "l1" / "l2" / "host" / "Upgrade.txt", "next to the upgrade folder");
        outsideBefore = TreeOf(root, upgrade);
    }

    // The installation, and a staging folder as a killed install leaves it.
    void Reset(const std::string& journal) const {
        fs::remove_all(upgrade);
        Write(upgrade / "A.exe", "old A");
        Write(upgrade / "Dati" / "b.dat", "old b");
        Write(upgrade / "OLD.exe", "the old program");
        Write(upgrade / "Host" / "own.txt", "the host's own");
        fs::create_directories(upgrade / "Vuota");
        fs::create_directory_symlink(root / "outside", upgrade / "Link");
        MORVANE_FUZZ_CHECK(morvane::CreateStagingFolder(upgrade).empty());
        for (int i = 0; i < kStagedFiles; ++i)
            Write(morvane::StagedFilePath(staging, std::to_string(i)), "new " + std::to_string(i));
        fs::create_hard_link(upgrade / "A.exe", staging / "old-0");
        fs::create_hard_link(upgrade / "Dati" / "b.dat", staging / "old-1");
        Write(staging / morvane::kJournalFileName, journal);
    }
};

Sandbox& TheSandbox() {
    static Sandbox* sandbox = [] {
        auto* s = new Sandbox();
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(TheSandbox().root, ec);
        });
        return s;
    }();
    return *sandbox;
}

bool IsStagedHere(const std::string& name) {
    for (int i = 0; i < kStagedFiles; ++i)
        if (name == std::to_string(i)) return true;
    return false;
}

// The names a journal may change: its places, removals and folders and the folders on their
// way, and the staging folder with what is set aside.
bool NamedByJournal(const std::string& name, const InstallJournal& journal) {
    if (name.rfind(morvane::kStagingFolderName, 0) == 0) return true;
    auto within = [&name](const std::string& named) {
        return named == name || named.rfind(name + "/", 0) == 0;
    };
    for (const auto& e : journal.entries)
        if (within(e.relativeName)) return true;
    for (const std::string& r : journal.removals)
        if (within(r)) return true;
    for (const std::string& f : journal.createdFolders)
        if (within(f)) return true;
    return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Sandbox& box = TheSandbox();
    const std::string text(reinterpret_cast<const char*>(data), size);
    box.Reset(text);
    const Tree before = TreeOf(box.upgrade, box.staging);
    const Tree stagingBefore = TreeOf(box.staging);

    const morvane::RecoveryOutcome outcome = morvane::RecoverInterruptedInstall(box.upgrade);

    // Outside the upgrade folder, the link's target included, nothing changed.
    MORVANE_FUZZ_CHECK(TreeOf(box.root, box.upgrade) == box.outsideBefore);
    const Tree after = TreeOf(box.upgrade, box.staging);

    std::string why;
    const std::optional<InstallJournal> journal = morvane::ParseJournal(text, why);
    if (!journal) {
        // Refused: nothing is acted on; the folder is set aside whole, the newest one kept.
        MORVANE_FUZZ_CHECK(!outcome.installedCode);
        std::size_t aside = 0;
        Tree rest;
        for (const auto& [name, what] : after) {
            const std::size_t slash = name.find('/');
            const std::string top = name.substr(0, slash);
            if (top.rfind(std::string(morvane::kStagingFolderName) + "-damaged-", 0) == 0) {
                if (slash == std::string::npos) ++aside;
                else MORVANE_FUZZ_CHECK(stagingBefore.count(name.substr(slash + 1)) == 1);
                continue;
            }
            rest[name] = what;
        }
        MORVANE_FUZZ_CHECK(aside == 1);
        MORVANE_FUZZ_CHECK(rest == before);
        MORVANE_FUZZ_CHECK(!fs::exists(fs::symlink_status(box.staging)));
        return 0;
    }

    // Sound: it reads back as itself.
    std::string again;
    const std::optional<InstallJournal> reread = morvane::ParseJournal(morvane::JournalText(*journal), again);
    MORVANE_FUZZ_CHECK(reread && SameJournal(*reread, *journal));

    // Nothing that it does not name changed.
    for (const auto& [name, what] : before)
        if (!NamedByJournal(name, *journal)) {
            const auto it = after.find(name);
            MORVANE_FUZZ_CHECK(it != after.end() && it->second == what);
        }
    for (const auto& [name, what] : after)
        MORVANE_FUZZ_CHECK(before.count(name) == 1 || NamedByJournal(name, *journal));

    if (!outcome.finished) {
        // Kept for the next start, untouched by this one's end.
        MORVANE_FUZZ_CHECK(fs::is_regular_file(fs::symlink_status(box.staging / morvane::kJournalFileName)));
        MORVANE_FUZZ_CHECK(!outcome.installedCode);
        return 0;
    }

    // Carried out to the end: every entry as its direction asks, and nothing left to do.
    MORVANE_FUZZ_CHECK(!fs::exists(fs::symlink_status(box.staging)));
    const bool forward = journal->direction == InstallJournal::Direction::Forward;
    MORVANE_FUZZ_CHECK(forward == outcome.installedCode.has_value());
    if (forward) MORVANE_FUZZ_CHECK(*outcome.installedCode == journal->reportCode);
    for (const auto& e : journal->entries) {
        const auto now = after.find(e.relativeName);
        const auto then = before.find(e.relativeName);
        if (forward) {
            if (IsStagedHere(e.staged))
                MORVANE_FUZZ_CHECK(now != after.end() && now->second == "file new " + e.staged);
            else
                MORVANE_FUZZ_CHECK((now == after.end()) == (then == before.end()));
            continue;
        }
        const std::string kept = "old-" + e.staged;
        if (stagingBefore.count(kept)) {
            const std::string content = e.staged == "0" ? "file old A" : "file old b";
            MORVANE_FUZZ_CHECK(now != after.end() && now->second == content);
        } else if (IsStagedHere(e.staged)) {
            MORVANE_FUZZ_CHECK((now == after.end()) == (then == before.end()));
        } else {
            // A file it had added: gone, unless a folder stood there.
            MORVANE_FUZZ_CHECK(now == after.end() || now->second == "folder");
        }
    }
    const morvane::RecoveryOutcome second = morvane::RecoverInterruptedInstall(box.upgrade);
    MORVANE_FUZZ_CHECK(second.record.empty() && second.finished);
    MORVANE_FUZZ_CHECK(TreeOf(box.upgrade) == after);
    return 0;
}
