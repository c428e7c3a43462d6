// The archive check-and-extract on arbitrary bytes, with the options of the install stage,
// into an upgrade folder of a host installation in a temporary folder. Whatever the bytes:
// nothing is written outside the upgrade folder, a failed extraction leaves the upgrade folder
// exactly as it was, and no staging folder stays behind.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <system_error>

#include "core/archive_extractor.h"
#include "extract/libzip/libzip_extractor.h"
#include "extract/libzip/staging.h"
#include "fuzz_check.h"

namespace fs = std::filesystem;

namespace {

// Every file, folder and link below root with what it holds.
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

class NoQuestions final : public morvane::UnzipCallbacks {
public:
    std::int32_t Print(const std::string&) override { return 0; }
    std::int32_t Replace(const std::string&) override { return morvane::kReplaceYes; }
    std::int32_t Password() override { return 1; }
    void Message(std::uint64_t, const std::string&) override {}
    void Progress(std::int64_t, std::int64_t) override {}
};

// A host installation several folders deep, so that an entry climbing out of the upgrade
// folder with "../" still lands where the check below looks.
struct Sandbox {
    fs::path root;
    fs::path upgrade;
    fs::path archive;
    Tree upgradeBefore;
    Tree outsideBefore;

    Sandbox() {
        root = fs::temp_directory_path() / ("morvane-fuzz-" + std::to_string(getpid()));
        fs::remove_all(root);
        const fs::path deep = root / "l1" / "l2" / "l3";
        upgrade = deep / "host" / "Upgrade";
        archive = deep / "work" / "Temp" / "PKG.zip";
        Write(root / "outside" / "canary.txt", "must never change");
        Write(deep / "host" / "Upgrade.txt", "next to the upgrade folder");
        ResetUpgrade();
        upgradeBefore = TreeOf(upgrade);
        Write(archive, "");
        outsideBefore = TreeOf(root, upgrade);
    }

    void ResetUpgrade() const {
        fs::remove_all(upgrade);
        Write(upgrade / "Uid.set", "\"ABCD1234\"\r\n");
        Write(upgrade / "PKG.exe", "the installed program");
        Write(upgrade / "Bin" / "lib.dll", "an installed library");
        fs::create_directories(upgrade / "Empty");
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Sandbox& box = TheSandbox();
    Write(box.archive, std::string(reinterpret_cast<const char*>(data), size));

    morvane::UnzipOptions options;
    options.zipPath = box.archive.string();
    options.targetDir = box.upgrade.string() + "/";
    options.promptOverwrite = true;
    options.overwriteFiles = true;
    options.useFolderNames = true;
    options.obsoleteFiles = {"PKG.exe"};
    NoQuestions callbacks;
    std::string error;
    const std::int32_t code = morvane::LibzipExtractor().Extract(options, callbacks, error);

    // Outside the upgrade folder, the archive included, nothing changed.
    Tree outside = TreeOf(box.root, box.upgrade);
    outside.erase("l1/l2/l3/work/Temp/PKG.zip");
    Tree expected = box.outsideBefore;
    expected.erase("l1/l2/l3/work/Temp/PKG.zip");
    MORVANE_FUZZ_CHECK(outside == expected);

    const Tree after = TreeOf(box.upgrade);
    MORVANE_FUZZ_CHECK(after.count(morvane::kStagingFolderName) == 0);
    if (code != morvane::kUnzipOk) {
        // All or nothing: a refused or damaged archive leaves the installation as it was.
        MORVANE_FUZZ_CHECK(after == box.upgradeBefore);
    } else {
        for (const auto& [name, what] : after)
            MORVANE_FUZZ_CHECK(what.rfind("link ", 0) != 0 && what != "other");
    }
    if (after != box.upgradeBefore) box.ResetUpgrade();
    return 0;
}
