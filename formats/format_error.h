#pragma once

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kt46va::formats {

// Input that cannot be read as the format it claims or is taken for. The message is
// "NAME: reason", NAME being what the caller calls the input ("standard input", a file's name).
// A long list that the message refers to (the streams of a capture, say) comes as lines of their
// own, which each interface shows after the message in its own way; what() is the one line.
class FormatError : public std::runtime_error {
public:
    FormatError(const std::string& name, const std::string& reason,
                std::vector<std::string> listed = {})
        : std::runtime_error(name + ": " + reason), listed_(std::move(listed)) {}

    const std::vector<std::string>& listed() const { return listed_; }
    // The message with each listed line after it, indented by two spaces.
    std::string withListed() const {
        std::string text = what();
        for (const std::string& line : listed_) {
            text += "\n  " + line;
        }
        return text;
    }

private:
    std::vector<std::string> listed_;
};

// A packet capture where a bitstream was expected. Its message says only what the input is;
// each interface says what it has for captures instead (a command, a function).
class CaptureNotBitstreamError : public FormatError {
public:
    explicit CaptureNotBitstreamError(const std::string& name)
        : FormatError(name, "is a packet capture (pcap or pcapng), not a bitstream of frames") {}
};

}  // namespace kt46va::formats
