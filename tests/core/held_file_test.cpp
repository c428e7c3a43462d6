// A file of the upgrade folder that another process holds open, and the run lock, as Windows
// sees them: the second process is the small helper of tests/support/windows.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/durable_files.h"
#include "core/run_lock.h"
#include "support/scratch_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace morvane {
namespace {

namespace fs = std::filesystem;

#ifdef _WIN32
// The helper, started on one file and holding it until Release or the end of the object.
class HeldByAnotherProcess {
public:
    explicit HeldByAnotherProcess(const fs::path& file) {
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        const fs::path helper = fs::path(self).parent_path() / "morvane_hold_file.exe";
        SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
        HANDLE childInput = nullptr;
        HANDLE childOutput = nullptr;
        if (!CreatePipe(&childInput, &m_input, &inherit, 0) ||
            !CreatePipe(&m_output, &childOutput, &inherit, 0))
            return;
        SetHandleInformation(m_input, HANDLE_FLAG_INHERIT, 0);
        SetHandleInformation(m_output, HANDLE_FLAG_INHERIT, 0);
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = childInput;
        startup.hStdOutput = childOutput;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        std::wstring commandLine = L"\"" + helper.wstring() + L"\" \"" + file.wstring() + L"\"";
        PROCESS_INFORMATION process{};
        const bool started = CreateProcessW(helper.c_str(), commandLine.data(), nullptr, nullptr,
                                            TRUE, 0, nullptr, nullptr, &startup, &process) != 0;
        CloseHandle(childInput);
        CloseHandle(childOutput);
        if (!started) return;
        CloseHandle(process.hThread);
        m_process = process.hProcess;
        char line[8] = {};
        DWORD read = 0;
        // Blocks until the helper says it holds the file (or ends): no timing involved.
        m_held = ReadFile(m_output, line, 4, &read, nullptr) && read == 4 &&
                 std::string(line, 4) == "held";
    }
    ~HeldByAnotherProcess() { Release(); }

    bool held() const { return m_held; }

    void Release() {
        if (m_input != nullptr) CloseHandle(m_input);
        m_input = nullptr;
        if (m_process != nullptr) {
            WaitForSingleObject(m_process, 120000);
            CloseHandle(m_process);
        }
        m_process = nullptr;
        if (m_output != nullptr) CloseHandle(m_output);
        m_output = nullptr;
    }

private:
    HANDLE m_input = nullptr;
    HANDLE m_output = nullptr;
    HANDLE m_process = nullptr;
    bool m_held = false;
};
#endif

TEST(HeldFile, AFileAnotherProcessHoldsIsNamedAndOneLetGoIsFree) {
#ifndef _WIN32
    GTEST_SKIP() << "open files can be renamed here; the failure path is tried with a test hook";
#else
    test::ScratchFolder folder;
    const fs::path file = folder.path() / "GESTIONE.exe";
    test::WriteBytes(file, "the running program");
    EXPECT_EQ(HeldOpenReason(file), "");
    HeldByAnotherProcess holder(file);
    ASSERT_TRUE(holder.held());

    const std::string why = HeldOpenReason(file);

    EXPECT_NE(why.find("GESTIONE.exe"), std::string::npos) << why;
    std::error_code ec;
    fs::rename(file, folder.path() / "aside", ec);
    EXPECT_TRUE(ec) << "the held file was renamed, so the check above is not needed";
    holder.Release();
    EXPECT_EQ(HeldOpenReason(file), "");
#endif
}

TEST(RunLockTest, ASecondTakerFindsTheLockBusyUntilTheFirstLetsGo) {
    test::ScratchFolder folder;
    std::string why;
    {
        RunLock first;
        ASSERT_EQ(first.Take(folder.path(), why), RunLock::Outcome::Held) << why;
        RunLock second;
        EXPECT_EQ(second.Take(folder.path(), why), RunLock::Outcome::Busy);
        EXPECT_NE(why, "");
    }
    RunLock third;
    EXPECT_EQ(third.Take(folder.path(), why), RunLock::Outcome::Held) << why;
}

TEST(RunLockTest, AMissingFolderIsAFailureNotABusyLock) {
    test::ScratchFolder folder;
    RunLock lock;
    std::string why;
    EXPECT_EQ(lock.Take(folder.path() / "missing", why), RunLock::Outcome::Failed);
    EXPECT_NE(why, "");
}

TEST(RunLockTest, ALockLetGoOfCanBeTakenByTheNextTaker) {
    test::ScratchFolder folder;
    std::string why;
    RunLock first;
    ASSERT_EQ(first.Take(folder.path(), why), RunLock::Outcome::Held) << why;
    first.Release();
    EXPECT_FALSE(first.Held());
    RunLock second;
    EXPECT_EQ(second.Take(folder.path(), why), RunLock::Outcome::Held) << why;
    // The file stays: only the hold was the lock.
    EXPECT_TRUE(fs::is_regular_file(folder.path() / kRunLockFileName));
}

// Whatever stands at the lock's name that is not a regular file is never held, nor waited on.
TEST(RunLockTest, OnlyARegularFileIsHeld) {
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> plant;
    };
    std::vector<Case> cases{{"a folder", [](const fs::path& p) { fs::create_directory(p); }}};
#ifndef _WIN32
    cases.push_back({"a FIFO", [](const fs::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }});
    cases.push_back({"a link to a folder", [](const fs::path& p) {
                         fs::create_directory_symlink(p.parent_path(), p);
                     }});
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::ScratchFolder folder;
        c.plant(folder.path() / kRunLockFileName);
        RunLock lock;
        std::string why;
        EXPECT_EQ(lock.Take(folder.path(), why), RunLock::Outcome::Unusable);
        EXPECT_FALSE(lock.Held());
        EXPECT_NE(why, "");
    }
}

#ifndef _WIN32
TEST(RunLockTest, NeverOpensALinkPlantedAtItsName) {
    test::ScratchFolder folder;
    test::ScratchFolder elsewhere;
    const fs::path victim = elsewhere.path() / "victim";
    test::WriteBytes(victim, "victim");
    fs::create_symlink(victim, folder.path() / kRunLockFileName);
    RunLock lock;
    std::string why;
    EXPECT_EQ(lock.Take(folder.path(), why), RunLock::Outcome::Unusable);
    EXPECT_EQ(test::ReadBytes(victim), "victim");
}
#endif

}  // namespace
}  // namespace morvane
