#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "command_line.h"
#include "input_file.h"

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
// Whether decode reads IN as a capture: by --format pcap, or by its first bytes, looked at
// before anything is read from input, when no format is given.
bool ReadsCapture(const Options& options, InputFile& input);

// Warns of each capture option given to a command whose files are not captures.
void WarnOfCaptureOptions(const Options& options);

// 'kt46va encode' into a capture, and 'kt46va roundtrip' into one with the lost packets missing
// (options.lossPercent of the packets, at random or in bursts). --seed draws the stream's
// SSRC, first sequence number and timestamp, and the losses.
void EncodeToCapture(const Options& options, int standardOutput, const char* verb);

// 'kt46va decode' of the capture that input holds. With --all, each stream's file is put in
// place before the next stream is decoded.
void DecodeCapture(const Options& options, InputFile& input, int standardOutput);

// The help lines of encode, decode and roundtrip on captures.
std::string EncodeCaptureHelp();
std::string DecodeCaptureHelp();
std::string RoundtripCaptureHelp();

}  // namespace kt46va::tool
