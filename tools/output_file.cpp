#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

#include "tool_error.h"

namespace kt46va::tool {

namespace {

constexpr std::size_t kBufferSize = 1 << 16;

void WriteAll(int fd, const std::uint8_t* data, std::size_t count, const std::string& path) {
    while (count > 0) {
        ssize_t written = ::write(fd, data, count);
        if (written < 0 && errno == EINTR) {
            continue;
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

}  // namespace

int TakeStandardOutput() {
    std::fflush(stdout);
    int data = ::dup(STDOUT_FILENO);
    if (data < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        throw OutputError("-", "cannot redirect: " + SystemReason());
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    return data;
}

std::string LowerCaseExtension(const std::string& path) {
    std::string extension = path == "-" ? "" : std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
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

OutputFile::OutputFile(const std::string& path, int standardOutput)
    : path_(path), standardOutput_(standardOutput) {
    std::string pattern;
    if (path == "-") {
        pattern = (std::filesystem::temp_directory_path() / "kt46va-XXXXXX").string();
    } else {
        std::filesystem::path destination(path);
        if (std::filesystem::is_directory(destination)) {
            throw OutputError(path, "is a directory; name a file to write");
        }
        std::string name = ".";
        name += destination.filename().string();
        name += ".kt46va-XXXXXX";
        pattern = (destination.parent_path() / name).string();
    }
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
        throw OutputError(path, "cannot create: " + SystemReason());
    }
    if (path == "-") {
        ::unlink(pattern.c_str());
    } else {
        temporaryPath_ = pattern;
        ApplyUmask(fd_);
    }
    buffer_.reserve(kBufferSize);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) {
        ::close(fd_);
    }
    if (!committed_ && !temporaryPath_.empty()) {
        ::unlink(temporaryPath_.c_str());
    }
}

void OutputFile::write(const void* data, std::size_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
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
        if (::lseek(fd_, 0, SEEK_SET) < 0) {
            throw OutputError(path_, "cannot rewind the temporary file: " + SystemReason());
        }
        // A regular file: its reads are not interrupted by signals.
        std::vector<std::uint8_t> chunk(kBufferSize);
        ssize_t got;
        while ((got = ::read(fd_, chunk.data(), chunk.size())) > 0) {
            WriteAll(standardOutput_, chunk.data(), static_cast<std::size_t>(got), path_);
        }
        if (got < 0) {
            throw OutputError(path_, "cannot read the temporary file: " + SystemReason());
        }
    } else {
        int fd = std::exchange(fd_, -1);
        if (::close(fd) != 0) {
            throw OutputError(path_, "cannot write: " + SystemReason());
        }
        if (std::rename(temporaryPath_.c_str(), path_.c_str()) != 0) {
            throw OutputError(path_, "cannot replace: " + SystemReason());
        }
    }
    committed_ = true;
}

}  // namespace kt46va::tool
