#include "input_file.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "stop_signals.h"
#include "tool_error.h"

namespace kt46va::tool {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;
// How often to look again at a pipe that holds fewer bytes than were asked for.
constexpr std::chrono::milliseconds kPeekInterval{10};

// Copies what the pipe in holds, up to count bytes, without taking it from the pipe.
std::vector<std::uint8_t> CopyPipeStart(int in, std::size_t count) {
    int copy[2];
    if (::pipe2(copy, O_CLOEXEC) != 0) {
        return {};
    }
    std::vector<std::uint8_t> bytes;
    for (;;) {
        ssize_t got = ::tee(in, copy[1], count, 0);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
        std::size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::read(copy[0], bytes.data() + done, bytes.size() - done);
            if (n <= 0) {
                break;
            }
            done += static_cast<std::size_t>(n);
        }
        // The whole of what was asked for, the end of the input, or a writer that has gone.
        pollfd state{in, POLLIN, 0};
        ::poll(&state, 1, 0);
        if (got <= 0 || bytes.size() >= count || (state.revents & POLLHUP) != 0) {
            break;
        }
        std::this_thread::sleep_for(kPeekInterval);
    }
    ::close(copy[0]);
    ::close(copy[1]);
    return bytes;
}

}  // namespace

InputFile::InputFile(const std::string& path) : path_(path) {
    fd_ = path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        throw InputError(path, "cannot open: " + SystemReason());
    }
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        throw InputError(path, "cannot read: " + SystemReason());
    }
    if (S_ISDIR(status.st_mode)) {
        throw InputError(path, "is a directory, not a file");
    }
    if (S_ISREG(status.st_mode)) {
        size_ = status.st_size;
        if (size_ == 0) {
            throw InputError(path, "is empty");
        }
    } else {
        // An input with no end that the tool can know: a signal is how it ends.
        EndInputOnSignal(fd_);
    }
}

InputFile::~InputFile() {
    if (size_ < 0) {
        EndInputOnSignal(-1);
    }
    if (fd_ > STDIN_FILENO) {
        ::close(fd_);
    }
}

std::size_t InputFile::read(void* buffer, std::size_t count) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        if (position_ == buffer_.size() && !refill()) {
            break;
        }
        std::size_t take = std::min(count - done, buffer_.size() - position_);
        std::copy_n(buffer_.begin() + static_cast<std::ptrdiff_t>(position_), take, bytes + done);
        position_ += take;
        done += take;
    }
    return done;
}

std::optional<std::vector<std::uint8_t>> InputFile::peek(std::size_t count) {
    struct stat status {};
    if (::fstat(fd_, &status) != 0) {
        return std::nullopt;
    }
    if (S_ISFIFO(status.st_mode)) {
        return CopyPipeStart(fd_, count);
    }
    if (!S_ISREG(status.st_mode)) {
        return std::nullopt;
    }
    std::vector<std::uint8_t> bytes(count);
    ssize_t got = ::pread(fd_, bytes.data(), count, 0);
    bytes.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return bytes;
}

// Reads at most one byte beyond the limit, and grows the memory no further than that: growing
// by doubling would reach twice the limit first.
std::vector<std::uint8_t> InputFile::readAll(std::size_t limit) {
    std::vector<std::uint8_t> bytes;
    std::size_t got;
    std::size_t asked;
    do {
        std::size_t start = bytes.size();
        asked = std::min(kBufferSize, limit + 1 - start);
        if (start + asked > bytes.capacity()) {
            std::size_t grown = std::max(2 * bytes.capacity(), start + asked);
            bytes.reserve(grown >= limit ? limit + 1 : grown);
        }
        bytes.resize(start + asked);
        got = read(bytes.data() + start, asked);
        bytes.resize(start + got);
        if (bytes.size() > limit) {
            throw InputError(path_, "is longer than the " + std::to_string(limit >> 20) +
                                        " MiB that are read into memory from a pipe; give it as "
                                        "a file instead");
        }
    } while (got == asked);
    return bytes;
}

// One read of whatever has arrived, so that a pipe's data is used as soon as it is there.
bool InputFile::refill() {
    buffer_.resize(kBufferSize);
    position_ = 0;
    for (;;) {
        ssize_t got = ::read(fd_, buffer_.data(), buffer_.size());
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            buffer_.clear();
            throw InputError(path_, "cannot read: " + SystemReason());
        }
        buffer_.resize(static_cast<std::size_t>(got));
        return got > 0;
    }
}

}  // namespace kt46va::tool
