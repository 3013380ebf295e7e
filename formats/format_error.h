#pragma once

#include <stdexcept>
#include <string>

namespace kt46va::formats {

// Input that cannot be read as the format it claims or is taken for. The message is
// "NAME: reason", NAME being what the caller calls the input ("standard input", a file's name).
class FormatError : public std::runtime_error {
public:
    FormatError(const std::string& name, const std::string& reason)
        : std::runtime_error(name + ": " + reason) {}
};

// A packet capture where a bitstream was expected. Its message says only what the input is;
// each interface says what it has for captures instead (a command, a function).
class CaptureNotBitstreamError : public FormatError {
public:
    explicit CaptureNotBitstreamError(const std::string& name)
        : FormatError(name, "is a packet capture (pcap or pcapng), not a bitstream of frames") {}
};

}  // namespace kt46va::formats
