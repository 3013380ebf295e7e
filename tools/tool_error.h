#pragma once

#include <stdexcept>
#include <string>

#include "audio/cut_short.h"

namespace kt46va::tool {

// A failure that ends the command. The message names the file and says what is wrong with it.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The reader at the other end of the output's pipe or socket has gone, as head goes once it has
// its lines. The command then ends quietly, as cat does there.
class OutputClosed : public ToolError {
public:
    using ToolError::ToolError;
};

// What messages call an input: its path, or "standard input" for "-".
std::string InputName(const std::string& path);

// "NAME: reason", where "-" is named as standard input or standard output.
ToolError InputError(const std::string& path, const std::string& reason);
ToolError OutputError(const std::string& path, const std::string& reason);

// The text with its control characters written as escapes (\n, \t, \xHH), so that a file name
// that holds them cannot break a message's line or drive the terminal.
std::string Printable(const std::string& text);

// Prints "kt46va: warning: message" on standard error; the command goes on.
void Warn(const std::string& message);

// The reason of the last failed system call, as strerror gives it.
std::string SystemReason();
using audio::SoundFileReason;

}  // namespace kt46va::tool
