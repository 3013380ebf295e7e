#include "cut_short.h"

#include <regex>
#include <sstream>
#include <string_view>

namespace kt46va::audio {

std::string SoundFileReason(const char* message) {
    std::string reason = message == nullptr ? "" : message;
    for (std::string_view prefix : {"System error : ", "Error : "}) {
        if (reason.starts_with(prefix)) {
            reason.erase(0, prefix.size());
        }
    }
    while (!reason.empty() && (reason.back() == '.' || reason.back() == '\n')) {
        reason.pop_back();
    }
    return reason;
}

SampleChunkSize ParseSampleChunkSize(const std::string& log) {
    static const std::regex kSizeLine(
        R"(^ *(data|Data Size|SSND) *: *([0-9]+)( *\(should be ([0-9]+)\))?)");
    std::istringstream lines(log);
    std::string line;
    SampleChunkSize size;
    while (std::getline(lines, line)) {
        std::smatch match;
        if (std::regex_search(line, match, kSizeLine)) {
            size.promised = std::stoll(match[2]);
            size.present = match[4].matched ? std::stoll(match[4]) : -1;
        }
    }
    return size;
}

std::string CutShort(const std::string& what, long long promised, long long present,
                     const std::string& unit) {
    return what + " is cut short: its header promises " + std::to_string(promised) + unit +
           ", it holds " + std::to_string(present) + "; coding what is there";
}

std::string BrokenEnd(const std::string& what, long long promised, long long decoded,
                      const std::string& reason) {
    std::string warning = promised > decoded
                              ? CutShort(what, promised, decoded, " samples")
                              : what + " breaks off in a damaged frame after " +
                                    std::to_string(decoded) + " samples; coding what is there";
    return warning + " (" + reason + ")";
}

}  // namespace kt46va::audio
