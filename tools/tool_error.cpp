#include "tool_error.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string_view>

namespace kt46va::tool {

std::string InputName(const std::string& path) {
    return path == "-" ? std::string("standard input") : path;
}

ToolError InputError(const std::string& path, const std::string& reason) {
    return ToolError(InputName(path) + ": " + reason);
}

ToolError OutputError(const std::string& path, const std::string& reason) {
    return ToolError((path == "-" ? std::string("standard output") : path) + ": " + reason);
}

std::string Printable(const std::string& text) {
    std::string shown;
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (byte < 0x20 || byte == 0x7F) {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            shown += escape;
        } else {
            shown += c;
        }
    }
    return shown;
}

void Warn(const std::string& message) {
    std::fprintf(stderr, "kt46va: warning: %s\n", Printable(message).c_str());
}

std::string SystemReason() {
    return std::strerror(errno);
}


}  // namespace kt46va::tool
