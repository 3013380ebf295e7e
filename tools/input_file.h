#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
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

    // The first count bytes (fewer for a shorter input), looked at without being read, so that
    // a reader of its own still finds them; nothing when the input cannot be looked at so (a
    // terminal or a socket). Waits for a pipe to bring them.
    std::optional<std::vector<std::uint8_t>> peek(std::size_t count);
    // The rest of the input, which must be at most limit bytes.
    std::vector<std::uint8_t> readAll(std::size_t limit);

private:
    bool refill();

    std::string path_;
    int fd_ = -1;
    std::int64_t size_ = -1;
    std::vector<std::uint8_t> buffer_;
    std::size_t position_ = 0;
};

}  // namespace kt46va::tool
