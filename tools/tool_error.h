#pragma once

#include <stdexcept>
#include <string>

namespace kt46va::tool {

// A failure that ends the command. The message names the file and says what is wrong with it.
class ToolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// "NAME: reason", where "-" is named as standard input or standard output.
ToolError InputError(const std::string& path, const std::string& reason);
ToolError OutputError(const std::string& path, const std::string& reason);

// Prints "kt46va: warning: message" on standard error; the command goes on.
void Warn(const std::string& message);

// The reason of the last failed system call, as strerror gives it.
std::string SystemReason();

// Turns SIGINT, SIGTERM and SIGHUP into a request to stop that the coding loops check, so that
// an interrupted command still removes its temporary file.
void CatchStopSignals();
// Throws a ToolError once one of those signals has arrived.
void StopIfInterrupted();

}  // namespace kt46va::tool
