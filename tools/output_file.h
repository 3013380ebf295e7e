#pragma once

#include <sys/types.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kt46va::tool {

// The extension of a file name in lower case, with its dot ("" for none and for "-").
std::string LowerCaseExtension(const std::string& path);

// Whether the name is that of coded speech: a bitstream (.g729, .g192) or a capture (.pcap,
// .pcapng).
bool NamesCodedFile(const std::string& path);

// Fails unless input and output are different files (also when spelled differently).
void CheckDistinctFiles(const std::string& input, const std::string& output);

// A command's output. A regular file (or a name that does not exist yet) is written to a
// temporary file beside it, which commit() renames over it, so that a command that fails or is
// interrupted leaves no partial output behind; a symbolic link is followed, so that its target is
// replaced and the link kept, and a file that is replaced keeps its permissions. Standard output
// ("-"), a pipe, a FIFO, a socket or a device is written in place instead, each write as it
// comes, so that what was coded is there even when the command is stopped. Binary data is not
// written to a terminal, where it would be garbage on the screen: only an output of text goes
// there.
enum class OutputKind { binary, text };

class OutputFile {
public:
    OutputFile(const std::string& path, int standardOutput, OutputKind kind = OutputKind::binary);
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& path() const { return path_; }
    // Where the data goes, for writers of their own (libsndfile).
    int descriptor() const { return fd_; }
    // True when what was written cannot be written over (a pipe, a device, or a file opened for
    // appending that holds bytes already, where every write lands at the end), so that a header
    // must be written before the data, once.
    bool streaming() const { return streaming_; }
    // True for a file opened for appending that held bytes already.
    bool appending() const { return appending_; }
    // Where the output starts in its file, for a writer that comes back to rewrite its header;
    // meaningful unless streaming.
    off_t start() const { return start_; }

    // Writes through at once when written in place; otherwise gathers the data in larger blocks.
    // Fails with OutputClosed when the reader of a pipe or socket has gone.
    void write(const void* data, std::size_t count);
    // Writes what was gathered, so that the descriptor's file holds all that was written.
    void flush();
    // Completes the output: renames the temporary file into place.
    void commit();

private:
    void openInPlace(const std::string& target, mode_t type);
    void openTemporary(const std::string& target);
    bool reopenEmptyFileForWriting();

    std::string path_;
    std::string targetPath_;     // the file that is replaced, once links are followed
    std::string temporaryPath_;  // empty when written in place
    int fd_ = -1;
    bool ownsDescriptor_ = true;
    bool streaming_ = false;
    bool appending_ = false;
    off_t start_ = 0;
    std::vector<std::uint8_t> buffer_;
};

}  // namespace kt46va::tool
