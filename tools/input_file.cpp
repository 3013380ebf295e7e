#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "tool_error.h"

namespace kt46va::tool {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;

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
    }
}

InputFile::~InputFile() {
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

std::span<const std::uint8_t> InputFile::peek(std::size_t count) {
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(position_));
    position_ = 0;
    while (buffer_.size() < count) {
        std::size_t held = buffer_.size();
        buffer_.resize(count);
        ssize_t got = ::read(fd_, buffer_.data() + held, count - held);
        buffer_.resize(held + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw InputError(path_, "cannot read: " + SystemReason());
        }
        if (got == 0) {
            break;
        }
    }
    return std::span(buffer_).first(std::min(count, buffer_.size()));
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
