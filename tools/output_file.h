#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kt46va::tool {

// Moves standard output to standard error so that the library's warning lines stay out of the
// data, and returns a descriptor of the original standard output for the data itself.
int TakeStandardOutput();

// The extension of a file name in lower case, with its dot ("" for none and for "-").
std::string LowerCaseExtension(const std::string& path);

// Fails unless input and output are different files (also when spelled differently).
void CheckDistinctFiles(const std::string& input, const std::string& output);

// A command's output: a file, or standard output for "-". Everything is written to a temporary
// file first (beside the destination, or an anonymous one for standard output) and commit()
// moves it into place, so a command that fails leaves no partial output behind.
class OutputFile {
public:
    OutputFile(const std::string& path, int standardOutput);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }
    // The temporary file, for writers that need to seek (libsndfile).
    int descriptor() const { return fd_; }

    void write(const void* data, std::size_t count);
    // Renames the finished file over the destination, or copies it to standard output.
    void commit();

private:
    void flush();

    std::string path_;
    std::string temporaryPath_;  // empty for standard output, whose temporary file is unlinked
    int standardOutput_;
    int fd_ = -1;
    std::vector<std::uint8_t> buffer_;
    bool committed_ = false;
};

}  // namespace kt46va::tool
