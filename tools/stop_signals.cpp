#include "stop_signals.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <csignal>
#include <cstring>

#include "wav_header.h"

namespace kt46va::tool {

namespace {

// The handler may only use what is safe in a signal handler: fixed buffers, lock-free atomics,
// dup2, fstat, pwrite, unlink, write and _exit.
char removeOnSignal[PATH_MAX];

std::atomic<int> liveInput{-1};
// Opened before any signal can need it: what a live input reads as once a signal ended it.
std::atomic<int> emptyInput{-1};
std::atomic<int> stopSignal{0};

std::atomic<int> wavDescriptor{-1};
std::atomic<off_t> wavHeaderOffset{0};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<off_t>::is_always_lock_free);

// The samples are the last thing in the file and each frame's reach it in one write, so the
// file's size says what the header must count, even for a signal that comes between a write and
// the command's own count of it. A sample cut in half by a full disk is left out.
void CompleteWavHeaderOfFile(int fd, off_t headerOffset) {
    struct stat status {};
    off_t dataStart = headerOffset + static_cast<off_t>(kWavHeaderBytes);
    if (::fstat(fd, &status) != 0 || status.st_size < dataStart) {
        return;
    }
    auto dataBytes = static_cast<std::uint64_t>(status.st_size - dataStart);
    (void)CompleteWavHeader(fd, headerOffset, dataBytes - dataBytes % 2);
}

void WriteMessage(const char* message, std::size_t length) {
    (void)!::write(STDERR_FILENO, message, length);
}

// A read blocked on the input returns (the handler is installed without SA_RESTART), and every
// read after it, by the tool, libsndfile or libpcap, finds the end of /dev/null.
bool EndLiveInput(int signal) {
    int input = liveInput.load();
    int empty = emptyInput.load();
    if (input < 0 || empty < 0 || stopSignal.load() != 0 || ::dup2(empty, input) < 0) {
        return false;
    }
    stopSignal.store(signal);
    constexpr char kMessage[] =
        "kt46va: interrupted: the input ends here, and what was coded is kept\n";
    WriteMessage(kMessage, sizeof kMessage - 1);
    return true;
}

void StopNow(int signal) {
    if (EndLiveInput(signal)) {
        return;
    }
    if (int fd = wavDescriptor.load(); fd >= 0) {
        CompleteWavHeaderOfFile(fd, wavHeaderOffset.load());
    }
    if (removeOnSignal[0] != '\0') {
        ::unlink(removeOnSignal);
    }
    constexpr char kMessage[] = "kt46va: interrupted\n";
    WriteMessage(kMessage, sizeof kMessage - 1);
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

void EndInputOnSignal(int fd) {
    if (fd >= 0 && emptyInput.load() < 0) {
        emptyInput.store(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    }
    liveInput.store(fd);
}

int StopSignal() {
    return stopSignal.load();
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
    wavHeaderOffset.store(headerOffset);
    wavDescriptor.store(fd);
}

}  // namespace kt46va::tool
