#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "capture_writer.h"
#include "command_line.h"
#include "input_file.h"
#include "rtp_timeline.h"

namespace kt46va::tool {

// The command-line options of the commands on captures, and their help lines.
void AddPayloadTypeOption(CLI::App& parser, CaptureOptions& options);
void AddStreamChoiceOptions(CLI::App& parser, CaptureOptions& options);
void AddCaptureWritingOptions(CLI::App& parser, CaptureOptions& options);
std::string PayloadTypeHelp();
std::string StreamChoiceHelp();
std::string CaptureWritingHelp();

// 'kt46va streams': one line per RTP stream of the capture.
std::string StreamsHelp();
void RunStreams(const Options& options, int standardOutput);

// Whether OUT of encode or roundtrip is a capture: by --format pcap or the extension .pcap.
bool WritesCapture(const Options& options);
// How the capture writer sets up the stream for the options; the seed draws its SSRC, first
// sequence number and timestamp, and the first packet is timed now.
CaptureSettings CaptureSettingsFor(const Options& options, std::uint64_t seed);

// One stream of a capture, laid out for the decoder, and where its speech goes.
struct StreamToDecode {
    std::uint32_t ssrc = 0;
    std::string output;
    Timeline timeline;
    std::string summary;  // the stream and its counts, for the command's summary line
};

// The G.729 streams of the capture that input holds (start being its first bytes, already read)
// that the options choose: the only one, the one of --ssrc, or all with --all. Throws a
// ToolError that names the streams when the choice is missing or matches none.
std::vector<StreamToDecode> ReadStreamsToDecode(InputFile& input,
                                                std::span<const std::uint8_t> start,
                                                const Options& options);

}  // namespace kt46va::tool
