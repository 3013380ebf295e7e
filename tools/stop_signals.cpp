#include "stop_signals.h"

#include <limits.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstring>

#include "wav_header.h"

namespace kt46va::tool {

namespace {

// The handler may only use what is safe in a signal handler: fixed buffers, lock-free atomics,
// pwrite, unlink, write and _exit.
char removeOnSignal[PATH_MAX];

std::atomic<int> wavDescriptor{-1};
std::atomic<off_t> wavHeaderOffset{0};
std::atomic<std::uint64_t> wavDataBytes{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<off_t>::is_always_lock_free &&
              std::atomic<std::uint64_t>::is_always_lock_free);

void StopNow(int signal) {
    if (int fd = wavDescriptor.load(); fd >= 0) {
        (void)CompleteWavHeader(fd, wavHeaderOffset.load(), wavDataBytes.load());
    }
    if (removeOnSignal[0] != '\0') {
        ::unlink(removeOnSignal);
    }
    constexpr char kMessage[] = "kt46va: interrupted\n";
    (void)!::write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    ::_exit(128 + signal);
}

}  // namespace

void CatchStopSignals() {
    struct sigaction action {};
    action.sa_handler = StopNow;
    sigfillset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
    // A closed pipe on standard output becomes a write error, which ends the command quietly; a
    // closed standard error must not end it while a temporary file is open.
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

void CompleteWavOnSignal(int fd, off_t headerOffset) {
    // The descriptor goes last, so that a signal never sees it with another header's offset.
    wavDescriptor.store(-1);
    wavDataBytes.store(0);
    wavHeaderOffset.store(headerOffset);
    wavDescriptor.store(fd);
}

void NoteWavData(std::uint64_t bytes) {
    wavDataBytes.store(bytes);
}

}  // namespace kt46va::tool
