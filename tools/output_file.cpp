#include "output_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>

#include "stop_signals.h"
#include "tool_error.h"

namespace kt46va::tool {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;
// As many as the system follows in one path.
constexpr int kMaxLinkHops = 40;

void WriteAll(int fd, const std::uint8_t* data, std::size_t count, const std::string& path) {
    while (count > 0) {
        ssize_t written = ::write(fd, data, count);
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written < 0 && errno == EPIPE) {
            throw OutputClosed(OutputError(path, "cannot write: " + SystemReason()).what());
        }
        if (written < 0) {
            throw OutputError(path, "cannot write: " + SystemReason());
        }
        data += written;
        count -= static_cast<std::size_t>(written);
    }
}

// mkstemp creates files readable by the owner only; the output gets the usual permissions.
void ApplyUmask(int fd) {
    mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
}

// Where an output path leads once its symbolic links are followed. A link of /proc/PID/fd (as
// /dev/stdout is) names an open file and is not followed here: its text need not be a path.
struct Destination {
    std::filesystem::path path;
    bool descriptorLink = false;
};

bool IsDescriptorDirectory(const std::filesystem::path& directory) {
    return directory.string().starts_with("/proc/") && directory.filename() == "fd";
}

Destination FollowLinks(const std::string& path) {
    std::filesystem::path current(path);
    for (int hops = 0; hops < kMaxLinkHops; ++hops) {
        std::error_code error;
        std::filesystem::path parent = current.parent_path();
        std::filesystem::path directory =
            std::filesystem::canonical(parent.empty() ? "." : parent, error);
        if (!error) {
            current = directory / current.filename();
            if (IsDescriptorDirectory(directory)) {
                return {current, true};
            }
        }
        if (!std::filesystem::is_symlink(current, error)) {
            return {current, false};
        }
        std::filesystem::path target = std::filesystem::read_symlink(current, error);
        if (error) {
            throw OutputError(path, "cannot follow the link: " + error.message());
        }
        current = target.is_absolute() ? target : current.parent_path() / target;
    }
    throw OutputError(path, std::string("cannot follow the link: ") + std::strerror(ELOOP));
}

// True for this process's descriptor 1, which is written as standard output is: in place.
bool IsOwnStandardOutput(const std::filesystem::path& link) {
    std::string process = "/proc/" + std::to_string(::getpid());
    std::string directory = link.parent_path().string();
    return link.filename() == "1" &&
           (directory == process + "/fd" ||
            directory == process + "/task/" + std::to_string(::getpid()) + "/fd");
}

int ConnectToSocket(const std::string& path) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    std::copy(path.begin(), path.end(), address.sun_path);
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        int reason = errno;
        ::close(fd);
        errno = reason;
        return -1;
    }
    return fd;
}

}  // namespace

std::string LowerCaseExtension(const std::string& path) {
    std::string extension = path == "-" ? "" : std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

bool NamesCodedFile(const std::string& path) {
    std::string extension = LowerCaseExtension(path);
    return extension == ".g729" || extension == ".g192" || extension == ".pcap" ||
           extension == ".pcapng";
}

void CheckDistinctFiles(const std::string& input, const std::string& output) {
    if (input == "-" || output == "-") {
        return;
    }
    std::error_code error;
    if (input == output || std::filesystem::equivalent(input, output, error)) {
        throw OutputError(output, "is the input file; choose another output");
    }
}

OutputFile::OutputFile(const std::string& path, int standardOutput, OutputKind kind)
    : path_(path) {
    Destination destination;
    if (path != "-") {
        destination = FollowLinks(path);
    }
    if (path == "-" || (destination.descriptorLink && IsOwnStandardOutput(destination.path))) {
        fd_ = standardOutput;
        ownsDescriptor_ = false;
        struct stat status {};
        streaming_ = ::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode);
    } else {
        targetPath_ = destination.path.string();
        struct stat status {};
        bool exists = ::stat(targetPath_.c_str(), &status) == 0;
        if (exists && S_ISDIR(status.st_mode)) {
            throw OutputError(path, "is a directory; name a file to write");
        }
        if (destination.descriptorLink || (exists && !S_ISREG(status.st_mode))) {
            openInPlace(targetPath_, exists ? status.st_mode : 0);
        } else {
            // Replacing the file must not overrule a protection that writing to it would meet.
            if (exists && ::faccessat(AT_FDCWD, targetPath_.c_str(), W_OK, AT_EACCESS) != 0) {
                throw OutputError(path, "cannot write: " + SystemReason());
            }
            openTemporary(targetPath_);
        }
    }
    if (kind == OutputKind::binary && ::isatty(fd_)) {
        // As gzip does: the screen cannot show it, and a terminal could take it as commands.
        throw OutputError(path, "is a terminal; coded data and audio are not written to one "
                                "(redirect it to a file or a pipe)");
    }
    if (int flags = ::fcntl(fd_, F_GETFL); flags >= 0 && (flags & O_APPEND) != 0 &&
                                           !reopenEmptyFileForWriting()) {
        appending_ = true;
        streaming_ = true;
    }
    if (!streaming_) {
        start_ = ::lseek(fd_, 0, SEEK_CUR);
        streaming_ = start_ < 0;
    }
    if (!temporaryPath_.empty()) {
        buffer_.reserve(kBufferSize);
    }
}

// A file opened for appending (>>) that is still empty: the output is the whole file, so it is
// written through a descriptor of its own without O_APPEND, where a header can be completed as in
// any file. Linux lands every write of an O_APPEND descriptor at the end, pwrite too.
bool OutputFile::reopenEmptyFileForWriting() {
    struct stat status {};
    if (::fstat(fd_, &status) != 0 || !S_ISREG(status.st_mode) || status.st_size != 0) {
        return false;
    }
    std::string self = "/proc/self/fd/" + std::to_string(fd_);
    int fd = ::open(self.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        return false;
    }
    if (ownsDescriptor_) {
        ::close(fd_);
    }
    fd_ = fd;
    ownsDescriptor_ = true;
    streaming_ = false;
    return true;
}

// A pipe, device or socket is not replaced: it is the way to the data's reader. An open file
// named through /proc is written from its start, as the shell's > would.
void OutputFile::openInPlace(const std::string& target, mode_t type) {
    streaming_ = !S_ISREG(type);
    if (S_ISSOCK(type)) {
        fd_ = ConnectToSocket(target);
    } else {
        int truncate = S_ISREG(type) ? O_TRUNC : 0;
        fd_ = ::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | truncate);
    }
    if (fd_ < 0) {
        throw OutputError(path_, "cannot open: " + SystemReason());
    }
}

// The temporary file's name is short, so that it fits wherever the target's name fits.
void OutputFile::openTemporary(const std::string& target) {
    std::filesystem::path directory = std::filesystem::path(target).parent_path();
    std::string pattern = (directory / ".kt46va-XXXXXX").string();
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        throw OutputError(path_, "cannot create: " + SystemReason());
    }
    temporaryPath_ = pattern;
    RemoveOnSignal(temporaryPath_.c_str());
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        // Owner first: changing it may clear the set-id bits that the mode then restores.
        // Only root may give a file away, so a failure here leaves the file to its writer.
        (void)::fchown(fd_, existing.st_uid, existing.st_gid);
        ::fchmod(fd_, existing.st_mode & 07777);
    } else {
        ApplyUmask(fd_);
    }
}

OutputFile::~OutputFile() {
    if (fd_ >= 0 && ownsDescriptor_) {
        ::close(fd_);
    }
    if (!temporaryPath_.empty()) {
        RemoveOnSignal(nullptr);
        ::unlink(temporaryPath_.c_str());
    }
}

void OutputFile::write(const void* data, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    if (temporaryPath_.empty()) {
        WriteAll(fd_, bytes, count, path_);
        return;
    }
    if (buffer_.size() + count > kBufferSize) {
        flush();
    }
    if (count >= kBufferSize) {
        WriteAll(fd_, bytes, count, path_);
        return;
    }
    buffer_.insert(buffer_.end(), bytes, bytes + count);
}

void OutputFile::flush() {
    WriteAll(fd_, buffer_.data(), buffer_.size(), path_);
    buffer_.clear();
}

void OutputFile::commit() {
    flush();
    if (temporaryPath_.empty()) {
        return;
    }
    int fd = std::exchange(fd_, -1);
    if (::close(fd) != 0) {
        throw OutputError(path_, "cannot write: " + SystemReason());
    }
    if (std::rename(temporaryPath_.c_str(), targetPath_.c_str()) != 0) {
        throw OutputError(path_, "cannot replace: " + SystemReason());
    }
    RemoveOnSignal(nullptr);
    temporaryPath_.clear();
}

}  // namespace kt46va::tool
