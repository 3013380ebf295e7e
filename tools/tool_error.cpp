#include "tool_error.h"

#include <limits.h>
#include <unistd.h>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kt46va::tool {

namespace {

// The handler may only use what is safe in a signal handler: a fixed buffer, unlink and _exit.
char removeOnSignal[PATH_MAX];

void StopNow(int signal) {
    if (removeOnSignal[0] != '\0') {
        ::unlink(removeOnSignal);
    }
    constexpr char kMessage[] = "kt46va: interrupted\n";
    (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    ::_exit(128 + signal);
}

}  // namespace

std::string InputName(const std::string& path) {
    return path == "-" ? std::string("standard input") : path;
}

ToolError InputError(const std::string& path, const std::string& reason) {
    return ToolError(InputName(path) + ": " + reason);
}

ToolError OutputError(const std::string& path, const std::string& reason) {
    return ToolError((path == "-" ? std::string("standard output") : path) + ": " + reason);
}

std::string Printable(const std::string& text) {
    std::string shown;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown;
}

void Warn(const std::string& message) {
    std::fprintf(stderr, "kt46va: warning: %s\n", Printable(message).c_str());
}

std::string SystemReason() {
    return std::strerror(errno);
}

std::string SoundFileReason(const char* message) {
    std::string reason = message == nullptr ? "" : message;
    for (std::string_view prefix : {"System error : ", "Error : "}) {
        if (reason.starts_with(prefix)) {
            reason.erase(0, prefix.size());
        }
    }
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) {
        reason.pop_back();
    }
    return reason;
}

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = StopNow;
    sigfillset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    // A closed pipe on standard output becomes a write error that is reported and cleaned up.
    std::signal(SIGPIPE, SIG_IGN);
}

void RemoveOnSignal(const char* path) {
    // Emptied first, so that a signal in between never sees half a name.
    removeOnSignal[0] = '\0';
    if (path != nullptr && std::strlen(path) < sizeof removeOnSignal) {
        std::atomic_signal_fence(std::memory_order_seq_cst);
        std::memcpy(removeOnSignal + 1, path + 1, std::strlen(path));
        std::atomic_signal_fence(std::memory_order_seq_cst);
        removeOnSignal[0] = path[0];
    }
}

}  // namespace kt46va::tool
