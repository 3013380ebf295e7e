#include "input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

#include "tool_error.h"

namespace kt46va::tool {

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
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < count) {
        ssize_t got = ::read(fd_, bytes + done, count - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            throw InputError(path_, "cannot read: " + SystemReason());
        }
        if (got == 0) {
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

std::vector<std::uint8_t> InputFile::readAll() {
    std::vector<std::uint8_t> bytes;
    std::size_t chunk = size_ > 0 ? static_cast<std::size_t>(size_) + 1 : 1 << 16;
    for (;;) {
        std::size_t used = bytes.size();
        bytes.resize(used + chunk);
        std::size_t got = read(bytes.data() + used, chunk);
        bytes.resize(used + got);
        if (got < chunk) {
            return bytes;
        }
    }
}

}  // namespace kt46va::tool
