// The command-line service as the demo and the benchmarks start it.
#include <gtest/gtest.h>

#ifdef __linux__
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "service/curl/curl_http_client.h"
#include "test_folder.h"

extern char** environ;

namespace morvane {
namespace {

struct Child {
    pid_t pid = -1;
    FILE* out = nullptr;
};

Child Spawn(const std::vector<std::string>& args) {
    int pipeEnds[2];
    EXPECT_EQ(pipe(pipeEnds), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    Child child;
    EXPECT_EQ(posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    child.out = fdopen(pipeEnds[0], "r");
    return child;
}

int WaitForExit(const Child& child) {
    int status = 0;
    waitpid(child.pid, &status, 0);
    fclose(child.out);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(StatusServiceExecutableTest, PrintsItsPortServesWithFaultsAndStopsOnSigterm) {
    test::TempFolder folder;
    for (const int signal : {SIGTERM, SIGINT}) {
        const Child child = Spawn({MORVANE_STATUS_SERVICE_EXE, folder.Path().string(), "0",
                                   "--fault", "/MorvaneFtp.asp?ID=AB1&CODT=L", "status-404"});
        int port = 0;
        ASSERT_EQ(fscanf(child.out, "%d", &port), 1);
        ASSERT_GT(port, 0);
        const std::string base = "http://127.0.0.1:" + std::to_string(port) + "/MorvaneFtp.asp";
        CurlHttpClient client;
        EXPECT_EQ(client.OpenUrl(base + "?ID=AB2&CODT=L").body, "OK");
        EXPECT_NE(client.OpenUrl(base + "?ID=AB1&CODT=L").body.find("404"), std::string::npos);
        kill(child.pid, signal);
        EXPECT_EQ(WaitForExit(child), 0) << "signal " << signal;
    }
}

TEST(StatusServiceExecutableTest, RefusesBadArguments) {
    test::TempFolder folder;
    const std::vector<std::vector<std::string>> cases{
        {MORVANE_STATUS_SERVICE_EXE},
        {MORVANE_STATUS_SERVICE_EXE, folder.Path().string(), "port"},
        {MORVANE_STATUS_SERVICE_EXE, folder.Path().string(), "--fault", "/x", "slow"},
        {MORVANE_STATUS_SERVICE_EXE, (folder / "missing").string()},
    };
    for (const auto& args : cases) {
        const Child child = Spawn(args);
        EXPECT_NE(WaitForExit(child), 0) << args.back();
    }
}

}  // namespace
}  // namespace morvane
#endif
