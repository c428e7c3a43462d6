// morvane-update's local status service: serves a folder as the vendor's status service and
// package download area on 127.0.0.1, until SIGTERM or SIGINT. See README.md.
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "fault.h"
#include "status_service.h"

namespace {

volatile std::sig_atomic_t g_stopRequested = 0;

void RequestStop(int) { g_stopRequested = 1; }

int Usage() {
    std::cerr << "usage: morvane-status-service FOLDER [PORT] [--fault TARGET FAULT]...\n"
                 "  PORT 0 or none takes a free port; the port is printed on standard output.\n"
                 "  FAULT: delay:MS drip:BYTES:MS close-with-length:BYTES\n"
                 "         close-without-length:BYTES wrong-length:[+|-]BYTES status-500\n"
                 "         status-404 redirect:URL redirect-loop endless cut-once:BYTES\n"
                 "         ignore-range change-after-cut:BYTES:FILE no-etag\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string folder;
    int port = 0;
    bool portGiven = false;
    std::vector<std::pair<std::string, morvane::tools::Fault>> faults;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--fault") {
            // Two arguments: a request target may hold "=" and a redirect URL ":".
            if (i + 2 >= argc) return Usage();
            const std::string target = argv[++i];
            const auto fault = morvane::tools::ParseFault(argv[++i]);
            if (!fault || target.empty()) {
                std::cerr << "morvane-status-service: not a fault: " << argv[i] << "\n";
                return Usage();
            }
            faults.emplace_back(target, *fault);
        } else if (arg == "--help" || arg == "-h") {
            Usage();
            return 0;
        } else if (folder.empty()) {
            folder = arg;
        } else if (!portGiven) {
            char* end = nullptr;
            const long value = std::strtol(arg.c_str(), &end, 10);
            if (*end != '\0' || value < 0 || value > 65535) return Usage();
            port = int(value);
            portGiven = true;
        } else {
            return Usage();
        }
    }
    if (folder.empty()) return Usage();

    std::signal(SIGTERM, RequestStop);
    std::signal(SIGINT, RequestStop);
    try {
        morvane::tools::StatusService service(folder, port);
        for (const auto& [target, fault] : faults) service.setFault(target, fault);
        std::cout << service.port() << std::endl;
        while (!g_stopRequested) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        service.stop();
    } catch (const std::exception& e) {
        std::cerr << "morvane-status-service: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
