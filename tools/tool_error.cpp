#include "tool_error.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace kt46va::tool {

namespace {

volatile std::sig_atomic_t stopRequested = 0;

void RequestStop(int) {
    stopRequested = 1;
}

}  // namespace

ToolError InputError(const std::string& path, const std::string& reason) {
    return ToolError((path == "-" ? std::string("standard input") : path) + ": " + reason);
}

ToolError OutputError(const std::string& path, const std::string& reason) {
    return ToolError((path == "-" ? std::string("standard output") : path) + ": " + reason);
}

void Warn(const std::string& message) {
    std::fprintf(stderr, "kt46va: warning: %s\n", message.c_str());
}

std::string SystemReason() {
    return std::strerror(errno);
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = RequestStop;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    // A closed pipe on standard output becomes a write error that is reported and cleaned up.
    std::signal(SIGPIPE, SIG_IGN);
}

void StopIfInterrupted() {
    if (stopRequested) {
        throw ToolError("interrupted");
    }
}

}  // namespace kt46va::tool
