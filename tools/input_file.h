#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kt46va::tool {

// A command's input: a file, or standard input for "-". Opening it checks that it exists, can
// be read, is not a directory and, for a regular file, is not empty.
class InputFile {
public:
    explicit InputFile(const std::string& path);
    ~InputFile();
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    const std::string& path() const { return path_; }
    // For readers of their own (libsndfile), which must start before any read() here.
    int descriptor() const { return fd_; }
    // Size in bytes of a regular file; -1 for a pipe or terminal.
    std::int64_t size() const { return size_; }

    // Reads up to count bytes; returns fewer only at the end of the input.
    std::size_t read(void* buffer, std::size_t count);
    // The next count bytes (fewer only at the end of the input), which read() still returns.
    std::span<const std::uint8_t> peek(std::size_t count);

private:
    bool refill();

    std::string path_;
    int fd_ = -1;
    std::int64_t size_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::size_t position_ = 0;
};

}  // namespace kt46va::tool
