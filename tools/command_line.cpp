#include "command_line.h"

#include <unistd.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <exception>
#include <string_view>

#include "formats/format_error.h"
#include "output_file.h"
#include "stop_signals.h"
#include "tool_error.h"

namespace kt46va::tool {

namespace {

// What every command that writes OUT shares, after its own options.
constexpr const char* kFilesHelp =
    "IN and OUT may be - for standard input and standard output; a name that starts with -\n"
    "follows --. A file OUT is written to a temporary file beside it and moved into place at\n"
    "the end, so a failed or interrupted run leaves no partial file. When IN is live (a pipe,\n"
    "FIFO, socket or terminal), Ctrl-C ends the input instead, and OUT is completed with what\n"
    "was coded until then. Standard output, a pipe or a device is written as the frames are\n"
    "coded and keeps what was coded when the run is interrupted; a WAV header there is\n"
    "completed at the end where the output can be written over, and otherwise says \"until the\n"
    "end\". Binary output is not written to a terminal.\n"
    "A summary goes to standard error: frames, seconds of audio, frames lost and speed.\n";

// CLI11 reports a parse error through this exception; its message is shown as it is.
[[noreturn]] void RejectValue(const std::string& message) {
    throw CLI::ValidationError(message);
}

template <typename Number>
Number ParseNumber(const std::string& name, const std::string& text, Range<Number> range) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Written so that a NaN fails it too.
    bool inRange = value >= range.low && value <= range.high;
    if (error != std::errc() || end != text.data() + text.size() || !inRange) {
        RejectValue(name + " takes a number from " + RangeText(range) + ", not '" + text + "'");
    }
    return value;
}

template <typename Number, typename Store>
void AddParsedOption(CLI::App& parser, const char* name, Range<Number> range, Store store) {
    std::string option = name;
    parser
        .add_option_function<std::string>(name,
                                          [option, range, store](const std::string& text) {
                                              store(ParseNumber(option, text, range));
                                          })
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

void PrintOverview(std::span<const Command> commands, std::FILE* stream) {
    std::fprintf(stream,
                 "Usage: kt46va COMMAND [options] IN OUT\n"
                 "\n"
                 "G.729 Annex A speech codec (CS-ACELP, 8 kbit/s) on audio files.\n"
                 "\n"
                 "Commands:\n");
    for (const Command& command : commands) {
        std::fprintf(stream, "  %-10s %s\n", command.name, command.summary);
    }
    std::fprintf(stream,
                 "\n"
                 "'kt46va COMMAND --help' (or 'kt46va --help COMMAND') describes each command.\n"
                 "'kt46va --version' prints the version.\n");
}

void PrintHelp(const Command& command) {
    std::string help = command.help();
    if (command.printsSummary) {
        help += "  -q, --quiet      print no summary\n";
    }
    help += "  -h, --help       show this help\n\n";
    if (command.fileCount == 2) {
        help += kFilesHelp;
    } else {
        help += std::string(command.fileNames) +
                " may be - for standard input; a name that starts with - follows --. The lines go\n"
                "to standard output.\n";
    }
    std::fputs(help.c_str(), stdout);
}

int UsageFailure(const Command* command, const std::string& text) {
    std::string message = Printable(text);
    if (command == nullptr) {
        std::fprintf(stderr, "kt46va: %s (see 'kt46va --help')\n", message.c_str());
    } else {
        std::fprintf(stderr, "kt46va %s: %s (see 'kt46va %s --help')\n", command->name,
                     message.c_str(), command->name);
    }
    return kUsageStatus;
}

// CLI11's own messages, in the words of the rest of the tool where they differ.
std::string DescribeParseError(const CLI::ParseError& error) {
    std::string message = error.what();
    constexpr std::string_view kFlagValue = " was given a disallowed flag override";
    if (std::size_t at = message.find(kFlagValue); at != std::string::npos) {
        return "--" + message.substr(0, at) + " takes no value";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        return message.substr(0, message.find(':')) + " needs a value";
    }
    return message;
}

// What was left over after the parse: an unknown option, or anything that is not a command.
std::optional<std::string> Unexpected(const std::vector<std::string>& extras, bool commandGiven) {
    for (const std::string& extra : extras) {
        if (extra.starts_with('-') && extra != "-") {
            return "unknown option " + extra;
        }
        if (!commandGiven) {
            return "unknown command '" + extra + "'";
        }
    }
    return std::nullopt;
}

std::string EmptyNameProblem(const Command& command, std::size_t index) {
    if (command.fileCount != 2) {
        return std::string(command.fileNames) +
               " is an empty name; name a file, or - for standard input";
    }
    return index == 0 ? "IN is an empty name; name a file, or - for standard input"
                      : "OUT is an empty name; name a file, or - for standard output";
}

// The reader of standard output has gone (head has its lines): nothing is reported, and the
// command ends by SIGPIPE, as cat does there, so that the shell and pipefail see the same status
// (141). What was written in place stays; a temporary file is gone with its OutputFile.
int EndAsCatDoesOnAClosedPipe() {
    std::signal(SIGPIPE, SIG_DFL);
    sigset_t pipeOnly;
    sigemptyset(&pipeOnly);
    sigaddset(&pipeOnly, SIGPIPE);
    sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
    std::raise(SIGPIPE);
    return 128 + SIGPIPE;
}

int RunChosenCommand(const Command& command, Options& options) {
    std::size_t count = options.files.size();
    if (count != command.fileCount) {
        return UsageFailure(&command, std::string("expected ") + command.fileNames + ", got " +
                                          std::to_string(count) +
                                          (count == 1 ? " file name" : " file names"));
    }
    for (std::size_t i = 0; i < count; ++i) {
        if (options.files[i].empty()) {
            return UsageFailure(&command, EmptyNameProblem(command, i));
        }
    }
    options.input = options.files[0];
    options.output = command.fileCount == 2 ? options.files[1] : "";
    // A run whose live input a signal ended still ends with the signal's status.
    auto status = [](int otherwise) { return StopSignal() != 0 ? 128 + StopSignal() : otherwise; };
    try {
        CatchStopSignals();
        command.run(options, STDOUT_FILENO);
        return status(0);
    } catch (const OutputClosed&) {
        return StopSignal() != 0 ? status(0) : EndAsCatDoesOnAClosedPipe();
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kt46va %s: %s\n", command.name, Printable(error.what()).c_str());
        if (const auto* format = dynamic_cast<const formats::FormatError*>(&error)) {
            for (const std::string& line : format->listed()) {
                std::fprintf(stderr, "  %s\n", Printable(line).c_str());
            }
        }
        return status(kFailureStatus);
    }
}

}  // namespace

// A flag takes no value: --raw=no would read as --raw.
void AddFlag(CLI::App& parser, const char* name, bool& value) {
    parser.add_flag(name, value)->disable_flag_override();
}

void AddNumberOption(CLI::App& parser, const char* name, Range<int> range, int& value) {
    AddParsedOption(parser, name, range, [&value](int number) { value = number; });
}

void AddNumberOption(CLI::App& parser, const char* name, Range<double> range, double& value) {
    AddParsedOption(parser, name, range, [&value](double number) { value = number; });
}

void AddNumberOption(CLI::App& parser, const char* name, Range<std::uint64_t> range,
                     std::optional<std::uint64_t>& value) {
    AddParsedOption(parser, name, range, [&value](std::uint64_t number) { value = number; });
}

void AddBitstreamFormatOption(CLI::App& parser, std::optional<formats::BitstreamFormat>& value) {
    parser
        .add_option_function<std::string>(
            "--format",
            [&value](const std::string& text) {
                value = formats::BitstreamFormatNamed(text);
                if (!value) {
                    RejectValue("--format is g729 or g192, or pcap for a packet capture, not '" +
                                text + "'");
                }
            })
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

namespace {

// An option whose value is one of the names that nameOf gives for 0 to count - 1.
void AddNamedOption(CLI::App& parser, const char* name, std::int32_t count,
                    const char* (*nameOf)(std::int32_t),
                    std::int32_t (*fromName)(const char*, std::int32_t*), std::int32_t& value) {
    std::string option = name;
    parser
        .add_option_function<std::string>(
            name,
            [option, count, nameOf, fromName, &value](const std::string& text) {
                if (fromName(text.c_str(), &value) != CODEC_OK) {
                    std::string names;
                    for (std::int32_t i = 0; i < count; ++i) {
                        names += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") +
                                 nameOf(i);
                    }
                    RejectValue(option + " is " + names + ", not '" + text + "'");
                }
            })
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
}

}  // namespace

void AddQualityOption(CLI::App& parser, std::int32_t& level) {
    AddNamedOption(parser, "--quality", KT46VAX_LEVEL_COUNT, KT46VAX_LevelName,
                   KT46VAX_LevelFromName, level);
}

void AddConcealmentOption(CLI::App& parser, std::int32_t& concealment) {
    AddNamedOption(parser, "--concealment", KT46VAX_CONCEALMENT_COUNT, KT46VAX_ConcealmentName,
                   KT46VAX_ConcealmentFromName, concealment);
}

int RunCommandLine(std::span<const Command> commands, int argc, char** argv) {
    if (argc < 2) {
        PrintOverview(commands, stderr);
        return kUsageStatus;
    }
    std::vector<std::string> arguments(argv + 1, argv + argc);
    // 'kt46va help [COMMAND]' is another spelling of 'kt46va --help [COMMAND]'.
    if (arguments.front() == "help") {
        arguments.front() = "--help";
    }

    Options options;
    bool overviewHelp = false;
    bool version = false;
    bool commandHelp = false;
    const Command* chosen = nullptr;
    CLI::App* chosenParser = nullptr;
    CLI::App parser;
    parser.set_help_flag();
    parser.allow_extras();
    parser.add_flag("-h,--help", overviewHelp);
    parser.add_flag("--version", version);
    for (const Command& command : commands) {
        CLI::App* commandParser = parser.add_subcommand(command.name);
        commandParser->set_help_flag();
        commandParser->allow_extras();
        commandParser->preparse_callback(
            [&chosen, &chosenParser, commandParser, &command](std::size_t) {
                chosen = &command;
                chosenParser = commandParser;
            });
        commandParser->add_flag("-h,--help", commandHelp);
        if (command.printsSummary) {
            commandParser->add_flag("-q,--quiet", options.quiet)->disable_flag_override();
        }
        command.addOptions(*commandParser, options);
        commandParser->add_option("files", options.files);
    }

    // Whatever follows "--" is a file name, even one that starts with "-"; CLI11 is not shown it.
    std::vector<std::string> namesAfterDashes;
    if (auto dashes = std::find(arguments.begin(), arguments.end(), "--");
        dashes != arguments.end()) {
        namesAfterDashes.assign(dashes + 1, arguments.end());
        arguments.erase(dashes, arguments.end());
    }

    // CLI11 takes the arguments last first.
    std::reverse(arguments.begin(), arguments.end());
    try {
        parser.parse(arguments);
    } catch (const CLI::ParseError& error) {
        return UsageFailure(chosen, DescribeParseError(error));
    }
    if (version) {
        if (chosen != nullptr || !parser.remaining().empty()) {
            return UsageFailure(nullptr, "--version takes no other arguments");
        }
        std::printf("kt46va %s\n", KT46VA_VERSION);
        return 0;
    }
    if (std::optional<std::string> problem = Unexpected(parser.remaining(), chosen != nullptr)) {
        return UsageFailure(nullptr, *problem);
    }
    if (chosen == nullptr && !namesAfterDashes.empty()) {
        return UsageFailure(nullptr, "unknown command '" + namesAfterDashes.front() + "'");
    }
    if (chosen == nullptr) {
        PrintOverview(commands, overviewHelp ? stdout : stderr);
        return overviewHelp ? 0 : kUsageStatus;
    }
    if (overviewHelp || commandHelp) {
        PrintHelp(*chosen);
        return 0;
    }
    if (std::optional<std::string> problem = Unexpected(chosenParser->remaining(), true)) {
        return UsageFailure(chosen, *problem);
    }
    options.files.insert(options.files.end(), namesAfterDashes.begin(), namesAfterDashes.end());
    return RunChosenCommand(*chosen, options);
}

}  // namespace kt46va::tool
