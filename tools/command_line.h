#pragma once

#include <CLI/CLI.hpp>
#include <charconv>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/pcm.h"
#include "capture_options.h"
#include "formats/bitstream.h"
#include "kt46va32ext.h"

namespace kt46va::tool {

// Exit statuses: a run that failed on its input or output, and a command line that cannot be run.
constexpr int kFailureStatus = 1;
constexpr int kUsageStatus = 2;

// The values an option accepts, inclusive at both ends.
template <typename Number>
struct Range {
    Number low;
    Number high;
};

constexpr Range<int> kRateRange{1000, 768000};
constexpr Range<double> kLossRange{0.0, 100.0};
constexpr Range<std::uint64_t> kSeedRange{0, UINT64_MAX};

// "LOW to HIGH", as the help and the error messages show a range.
template <typename Number>
std::string RangeText(Range<Number> range) {
    auto text = [](Number value) {
        char digits[32];
        return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
    };
    return text(range.low) + " to " + text(range.high);
}

// Everything the commands take from the command line; each command reads the fields it declared.
struct Options {
    bool raw = false;
    std::optional<formats::BitstreamFormat> format;
    int rate = audio::kCodecRate;
    double lossPercent = 0.0;
    bool burst = false;
    std::optional<std::uint64_t> seed;
    std::int32_t level = KT46VAX_LEVEL_STANDARD;
    std::int32_t concealment = KT46VAX_CONCEALMENT_STANDARD;
    bool quiet = false;
    CaptureOptions capture;
    std::vector<std::string> files;
    std::string input;
    std::string output;
};

// One command of the tool. addOptions declares the command's own options on its parser; the
// common ones (-h for every command, -q for those that print a summary) and the files are declared
// for it.
struct Command {
    const char* name;
    const char* summary;
    std::string (*help)();
    void (*addOptions)(CLI::App& parser, Options& options);
    void (*run)(const Options& options, int standardOutput);
    // The files the command takes: IN and OUT, or only IN.
    std::size_t fileCount = 2;
    const char* fileNames = "IN and OUT";
    // Whether the command ends with a summary on standard error, which -q silences.
    bool printsSummary = true;
};

// Option declarations shared by the commands. A value out of range or unknown ends the parse with
// a message that names the option and what it accepts.
void AddFlag(CLI::App& parser, const char* name, bool& value);
void AddNumberOption(CLI::App& parser, const char* name, Range<int> range, int& value);
void AddNumberOption(CLI::App& parser, const char* name, Range<double> range, double& value);
void AddNumberOption(CLI::App& parser, const char* name, Range<std::uint64_t> range,
                     std::optional<std::uint64_t>& value);
void AddBitstreamFormatOption(CLI::App& parser, std::optional<formats::BitstreamFormat>& value);
// --quality: the encoder level, by the companion library's names.
void AddQualityOption(CLI::App& parser, std::int32_t& level);
// --concealment: the receiver's concealment of lost frames, by the companion library's names.
void AddConcealmentOption(CLI::App& parser, std::int32_t& concealment);

// Parses the command line, runs the command it names and returns the exit status.
int RunCommandLine(std::span<const Command> commands, int argc, char** argv);

}  // namespace kt46va::tool
