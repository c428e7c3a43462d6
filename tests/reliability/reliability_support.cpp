#include "reliability/reliability_support.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <zip.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <thread>

#include "core/run_lock.h"
#include "core/texts.h"
#include "service/package_download.h"

extern char** environ;

namespace morvane::test {

namespace {

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteAll(const fs::path& path, const std::string& bytes) {
    fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string Errno() { return std::strerror(errno); }

}  // namespace

ShortTimeouts::ShortTimeouts() : m_saved(CurrentCurlTimeouts()) {
    SetCurlTimeouts(CurlTimeouts{kTimeout, kTimeout, kTimeout});
}

ShortTimeouts::~ShortTimeouts() { SetCurlTimeouts(m_saved); }

void WriteZip(const fs::path& path, const std::vector<ZipEntry>& entries, bool compress) {
    fs::create_directories(path.parent_path());
    int error = 0;
    zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    if (zip == nullptr) throw std::runtime_error("cannot create " + path.string());
    for (const ZipEntry& e : entries) {
        zip_int64_t index = -1;
        if (!e.name.empty() && e.name.back() == '/') {
            index = zip_dir_add(zip, e.name.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* source = zip_source_buffer(zip, e.data.data(), e.data.size(), 0);
            if (source != nullptr)
                index = zip_file_add(zip, e.name.c_str(), source, ZIP_FL_ENC_UTF_8);
            if (index < 0) zip_source_free(source);
            if (index >= 0)
                zip_set_file_compression(zip, zip_uint64_t(index),
                                         compress ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 0);
        }
        if (index < 0) {
            zip_discard(zip);
            throw std::runtime_error("cannot add " + e.name + " to " + path.string());
        }
        // A fixed stored date, so the extracted files tell nothing about when the test ran.
        zip_file_set_mtime(zip, zip_uint64_t(index), 1710500000, 0);
    }
    if (zip_close(zip) != 0) {
        zip_discard(zip);
        throw std::runtime_error("cannot write " + path.string());
    }
}

std::string RandomBytes(std::size_t size, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    return bytes;
}

std::map<std::string, std::string> Contents(const fs::path& root) {
    std::map<std::string, std::string> out;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(root, ec))) return out;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const std::string name = fs::relative(it->path(), root).generic_string();
        // The run lock's file stays in the upgrade folder by design; only its hold goes.
        if (name == kRunLockFileName) continue;
        const fs::file_status status = fs::symlink_status(it->path(), ec);
        if (fs::is_symlink(status))
            out[name] = "link " + fs::read_symlink(it->path(), ec).string();
        else if (fs::is_directory(status))
            out[name] = "folder";
        else
            out[name] = "file " + ReadAll(it->path());
    }
    return out;
}

LiveRun::LiveRun(const std::vector<Offer>& offers, const std::string& rawList) {
    const fs::path folder = serviceFolder.path();
    std::string manifest;
    for (const Offer& o : offers) {
        const std::string code = PackageCode(o.name);
        std::string details;
        if (!o.details.empty()) {
            details = "details-" + std::to_string(&o - offers.data()) + ".txt";
            WriteAll(folder / details, o.details);
        }
        std::string archive;
        if (!o.archive.empty() && IsPlainFileCode(code)) {
            archive = "archive-" + std::to_string(&o - offers.data()) + ".zip";
            WriteZip(folder / archive, o.archive);
        }
        manifest += o.name + "\t" + o.localFile + "\t" + o.code + "\t" + o.date + "\t" + o.time +
                    "\t\t" + details + "\t" + archive + "\n";
    }
    WriteAll(folder / "manifest.tsv", manifest);
    if (!rawList.empty()) WriteAll(folder / "list.txt", rawList);
    service = std::make_unique<tools::StatusService>(folder);

    session.reset(new Session{window,
                              http,
                              transfer,
                              extractor,
                              Settings{service->queryServiceUrl(), service->downloadBaseUrl()},
                              host.currentDirectory,
                              [] { return kTestToday; },
                              [this](const std::string& text) { diagnostics.push_back(text); },
                              SharedValues{},
                              true,
                              nullptr,
                              [this](std::chrono::milliseconds d) { CountPause(pauses, pauseMark, diagnostics.size(), d); }});
    program = std::make_unique<UpdateProgram>(*session);
    window.events = program.get();
}

LiveRun::~LiveRun() {
    window.events = nullptr;
    if (service) service->stop();
}

void LiveRun::Load() {
    const std::optional<int> ended = ExitStatusOf([&] { program->OnLoad(0, nullptr); });
    if (ended) throw std::runtime_error("start-up ended the program");
}

std::optional<int> LiveRun::Check() {
    return ExitStatusOf([&] {
        program->OnCommand4Click();
        program->OnTimer1Tick();
    });
}

std::optional<int> LiveRun::Install() {
    return ExitStatusOf([&] {
        program->OnCommand1Click();
        for (int tick = 0; tick < 20; ++tick) program->OnTimer2Tick();
    });
}

std::vector<std::string> LiveRun::Requests(const std::string& part) const {
    std::vector<std::string> out;
    for (const std::string& line : service->requests())
        if (line.find(part) != std::string::npos) out.push_back(line);
    return out;
}

bool LiveRun::Logged(const std::string& line) const {
    for (const std::string& l : window.log)
        if (l == line) return true;
    return false;
}

std::unique_ptr<ScopedMount> ScopedMount::Tmpfs(const fs::path& folder, std::size_t bytes,
                                                std::string& why) {
    fs::create_directories(folder);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        why = "cannot mount a tmpfs here (" + Errno() + ")";
        return nullptr;
    }
    return std::unique_ptr<ScopedMount>(new ScopedMount(folder));
}

std::unique_ptr<ScopedMount> ScopedMount::ReadOnly(const fs::path& folder, std::string& why) {
    if (mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        why = "cannot bind-mount here (" + Errno() + ")";
        return nullptr;
    }
    std::unique_ptr<ScopedMount> made(new ScopedMount(folder));
    if (mount(nullptr, folder.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
        why = "cannot make a bind mount read-only here (" + Errno() + ")";
        return nullptr;
    }
    return made;
}

ScopedMount::~ScopedMount() { umount2(m_folder.c_str(), MNT_DETACH); }

namespace {

bool ChangeImmutable(const fs::path& path, bool on, std::string& why) {
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        why = "cannot open " + path.string() + " (" + Errno() + ")";
        return false;
    }
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    if (!done) why = "the file system refuses the immutable flag (" + Errno() + ")";
    close(fd);
    return done;
}

}  // namespace

std::unique_ptr<ScopedImmutable> ScopedImmutable::Make(const fs::path& path, std::string& why) {
    if (!ChangeImmutable(path, true, why)) return nullptr;
    return std::unique_ptr<ScopedImmutable>(new ScopedImmutable(path));
}

ScopedImmutable::~ScopedImmutable() {
    std::string ignored;
    ChangeImmutable(m_path, false, ignored);
}

pid_t StartDriver(const std::vector<std::string>& args) {
    std::vector<std::string> all{MORVANE_RELIABILITY_DRIVER};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0)
        throw std::runtime_error("cannot start " + all[0]);
    return pid;
}

std::optional<int> WaitFor(pid_t pid, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            if (WIFEXITED(status)) return WEXITSTATUS(status);
            if (WIFSIGNALED(status)) return -WTERMSIG(status);
        }
        if (done < 0) return std::nullopt;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::optional<int> RunDriver(const std::vector<std::string>& args,
                             std::chrono::milliseconds limit) {
    return WaitFor(StartDriver(args), limit);
}

}  // namespace morvane::test
