// What the tests of the kt46va tool share: running it as a user runs it, in a directory of its
// own, and the library's own output to compare the tool's with.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/capability.h>
#include <poll.h>
#include <pty.h>
#include <sndfile.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>
#include <ostream>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "kt46va32.hpp"

namespace kt46va_tool_test {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;
using Samples = std::vector<std::int16_t>;
using Frames = std::vector<std::optional<kt46va::Frame>>;

constexpr int kDelay = 40;  // samples by which decoded speech lags the input

struct Sound {
    int rate = 0;
    int channels = 0;
    Samples samples;  // interleaved
};

inline Bytes ReadBytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

inline void WriteBytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

inline Sound ReadSound(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << path << ": " << sf_strerror(nullptr);
        return {};
    }
    Sound sound{info.samplerate, info.channels,
                Samples(static_cast<std::size_t>(info.frames * info.channels))};
    sf_readf_short(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

inline void WriteSound(const fs::path& path, int rate, int channels, const Samples& samples,
                       int format = SF_FORMAT_WAV | SF_FORMAT_PCM_16) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_short(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    sf_close(file);
}

// A WAV file of 32-bit float samples, which may hold values that are no numbers.
inline void WriteFloatSound(const fs::path& path, int rate, int channels,
                            const std::vector<float>& samples) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    sf_writef_float(file, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    sf_close(file);
}

inline Samples SpeechClip() {
    return ReadSound(KT46VA_SPEECH_CLIP).samples;
}

inline Bytes RawBytes(const Samples& samples) {
    Bytes bytes;
    for (std::int16_t s : samples) {
        bytes.push_back(static_cast<std::uint8_t>(s & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(s) >> 8));
    }
    return bytes;
}

inline Samples FromRawBytes(const Bytes& bytes) {
    Samples samples;
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
    }
    return samples;
}

// What the library gives when driven directly: the last frame completed with zeros.
inline Bytes EncodeDirect(const Samples& samples) {
    kt46va::Codec codec;
    Bytes bytes;
    for (std::size_t start = 0; start < samples.size(); start += 80) {
        kt46va::Speech frame{};
        std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(start),
                    std::min<std::size_t>(80, samples.size() - start), frame.begin());
        kt46va::Frame coded = codec.encode(frame);
        bytes.insert(bytes.end(), coded.begin(), coded.end());
    }
    return bytes;
}

inline Frames SplitFrames(const Bytes& bytes) {
    Frames frames;
    for (std::size_t i = 0; i + 10 <= bytes.size(); i += 10) {
        kt46va::Frame frame;
        std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i), 10, frame.begin());
        frames.emplace_back(frame);
    }
    return frames;
}

inline Samples DecodeDirect(const Frames& frames) {
    kt46va::Codec codec;
    Samples samples;
    for (const std::optional<kt46va::Frame>& frame : frames) {
        kt46va::Speech speech = frame ? codec.decode(*frame) : codec.decodeLost();
        samples.insert(samples.end(), speech.begin(), speech.end());
    }
    return samples;
}

inline void AppendWord(Bytes& bytes, std::uint16_t word) {
    bytes.push_back(static_cast<std::uint8_t>(word & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>(word >> 8));
}

// One G.192 frame written here independently of the tool: sync, length, one word per bit.
inline Bytes G192Frame(const kt46va::Frame& frame, std::uint16_t sync = 0x6B21,
                       std::uint16_t length = 80) {
    Bytes bytes;
    AppendWord(bytes, sync);
    AppendWord(bytes, length);
    for (int bit = 0; bit < length; ++bit) {
        bool one = bit < 80 && (frame[static_cast<std::size_t>(bit / 8)] >> (7 - bit % 8)) & 1;
        AppendWord(bytes, one ? 0x0081 : 0x007F);
    }
    return bytes;
}

inline Bytes G192Stream(const Frames& frames) {
    Bytes bytes;
    for (const std::optional<kt46va::Frame>& frame : frames) {
        Bytes one = G192Frame(*frame);
        bytes.insert(bytes.end(), one.begin(), one.end());
    }
    return bytes;
}

// The N of "N frames lost" (or "1 frame lost") in a summary line.
inline std::optional<long> LostFramesInSummary(const std::string& summary) {
    std::smatch match;
    if (!std::regex_search(summary, match, std::regex("([0-9]+) frames? lost"))) {
        return std::nullopt;
    }
    return std::stol(match[1]);
}

struct Result {
    int status = -1;
    Bytes out;
    std::string err;
};

// Root passes every permission check; without these two capabilities it meets them as any
// owner does. Dropped from the bounding set, they stay lost across exec.
inline bool DropPermissionOverride() {
    return prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) == 0 &&
           prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) == 0;
}

// Whether a child of this process can be made to meet permissions (always, unless root).
inline bool CanMeetPermissions() {
    if (geteuid() != 0) {
        return true;
    }
    pid_t child = fork();
    if (child == 0) {
        _exit(DropPermissionOverride() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Reads from fd until it ends, or until at least count bytes are in into, or until timeout.
inline void ReadUntil(int fd, Bytes& into, std::size_t count, std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (into.size() < count) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
            return;
        }
        std::uint8_t buffer[4096];
        ssize_t got = read(fd, buffer, sizeof buffer);
        if (got <= 0) {
            return;
        }
        into.insert(into.end(), buffer, buffer + got);
    }
}

inline void WriteAllTo(int fd, const Bytes& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            return;
        }
        done += static_cast<std::size_t>(n);
    }
}

// A run of the tool that goes on while the test feeds its standard input and reads its
// standard output, both pipes.
struct LiveRun {
    pid_t pid = -1;
    int input = -1;   // the tool's standard input
    int output = -1;  // the tool's standard output
    Bytes out;

    // Ends the input, reads the rest of the output and returns the exit status, or 128 + the
    // signal that ended the tool.
    int finish() {
        if (input >= 0) {
            close(input);
            input = -1;
        }
        if (output >= 0) {
            ReadUntil(output, out, SIZE_MAX, std::chrono::seconds(60));
            close(output);
            output = -1;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

// Each test works in a directory of its own, which it can compare before and after a run.
class ToolTest : public testing::Test {
protected:
    void SetUp() override {
        // A tool that stops reading early must fail its test, not end the test program.
        std::signal(SIGPIPE, SIG_IGN);
        std::string pattern = (fs::temp_directory_path() / "kt46va-tool-test-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        work_ = root_ / "work";
        fs::create_directory(work_);
    }

    void TearDown() override {
        std::error_code ignored;
        fs::permissions(work_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root_, ignored);
    }

    fs::path Path(const std::string& name) const { return work_ / name; }

    // Runs the tool in the work directory; stdin, when given, arrives through a pipe. Standard
    // output is a file, StandardOutputPath(), opened with outputFlags besides O_WRONLY | O_CREAT.
    Result Run(const std::vector<std::string>& arguments,
               const std::optional<Bytes>& stdinBytes = std::nullopt,
               int outputFlags = O_TRUNC) const {
        fs::path outPath = StandardOutputPath();
        fs::path errPath = root_ / "stderr";
        int input[2];
        if (pipe(input) != 0) {
            ADD_FAILURE() << "pipe failed";
            return {};
        }
        pid_t child = fork();
        if (child == 0) {
            dup2(input[0], STDIN_FILENO);
            close(input[0]);
            close(input[1]);
            int out = open(outPath.c_str(), O_WRONLY | O_CREAT | outputFlags, 0644);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(out, STDOUT_FILENO);
            dup2(err, STDERR_FILENO);
            EnterWork();
            Exec(arguments);
        }
        close(input[0]);
        std::thread feeder([&] {
            if (stdinBytes) {
                std::size_t done = 0;
                while (done < stdinBytes->size()) {
                    ssize_t n =
                        write(input[1], stdinBytes->data() + done, stdinBytes->size() - done);
                    if (n <= 0) {
                        break;
                    }
                    done += static_cast<std::size_t>(n);
                }
            }
            close(input[1]);
        });
        int status = 0;
        waitpid(child, &status, 0);
        feeder.join();
        Result result;
        result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        result.out = ReadBytes(outPath);
        Bytes err = ReadBytes(errPath);
        result.err.assign(err.begin(), err.end());
        return result;
    }

    // Runs the tool with standard error on a terminal (of the given width, or the terminal's
    // own for 0) and returns what it showed there.
    std::string RunOnTerminal(const std::vector<std::string>& arguments,
                              unsigned short columns = 0) const {
        int terminal = -1;
        int childSide = -1;
        winsize size{};
        size.ws_row = 24;
        size.ws_col = columns;
        if (openpty(&terminal, &childSide, nullptr, nullptr, columns > 0 ? &size : nullptr) != 0) {
            ADD_FAILURE() << "openpty failed";
            return {};
        }
        pid_t child = fork();
        if (child == 0) {
            dup2(childSide, STDERR_FILENO);
            int null = open("/dev/null", O_RDWR);
            dup2(null, STDIN_FILENO);
            dup2(null, STDOUT_FILENO);
            close(terminal);
            close(childSide);
            EnterWork();
            Exec(arguments);
        }
        close(childSide);
        std::string shown;
        char buffer[4096];
        ssize_t got;
        while ((got = read(terminal, buffer, sizeof buffer)) > 0) {
            shown.append(buffer, static_cast<std::size_t>(got));
        }
        close(terminal);
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
        return shown;
    }

    // Where Run() puts the tool's standard output.
    fs::path StandardOutputPath() const { return root_ / "stdout"; }

    // Starts the tool with pipes on both standard streams, its standard error going to a file
    // (see Errors()), and without a usable folder for temporary files. With outputFile, standard
    // output is that file instead, emptied first, and LiveRun::output is -1.
    LiveRun Start(const std::vector<std::string>& arguments,
                  const std::optional<fs::path>& outputFile = std::nullopt) const {
        int input[2];
        int output[2];
        if (pipe(input) != 0 || pipe(output) != 0) {
            ADD_FAILURE() << "pipe failed";
            return {};
        }
        fs::path errPath = root_ / "stderr";
        pid_t child = fork();
        if (child == 0) {
            dup2(input[0], STDIN_FILENO);
            if (outputFile) {
                int file = open(outputFile->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
                dup2(file, STDOUT_FILENO);
                close(file);
            } else {
                dup2(output[1], STDOUT_FILENO);
            }
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, STDERR_FILENO);
            for (int fd : {input[0], input[1], output[0], output[1], err}) {
                close(fd);
            }
            setenv("TMPDIR", (root_ / "missing").c_str(), 1);
            EnterWork();
            Exec(arguments);
        }
        close(input[0]);
        close(output[1]);
        LiveRun run;
        run.pid = child;
        run.input = input[1];
        run.output = output[0];
        if (outputFile) {
            close(output[0]);
            run.output = -1;
        }
        return run;
    }

    // What the last run showed on standard error.
    std::string Errors() const {
        Bytes err = ReadBytes(root_ / "stderr");
        return std::string(err.begin(), err.end());
    }

    // From now on, runs of the tool meet file permissions even when the tests run as root.
    // Returns false when that cannot be arranged.
    bool MeetPermissions() {
        meetPermissions_ = CanMeetPermissions();
        return meetPermissions_;
    }

    // In the child, before the tool starts.
    void EnterWork() const {
        std::signal(SIGPIPE, SIG_DFL);
        if (chdir(work_.c_str()) != 0 ||
            (meetPermissions_ && geteuid() == 0 && !DropPermissionOverride())) {
            _exit(126);
        }
    }

    [[noreturn]] static void Exec(const std::vector<std::string>& arguments) {
        std::vector<char*> argv{const_cast<char*>(KT46VA_TOOL)};
        for (const std::string& argument : arguments) {
            argv.push_back(const_cast<char*>(argument.c_str()));
        }
        argv.push_back(nullptr);
        execv(KT46VA_TOOL, argv.data());
        _exit(127);
    }

    // Every file in the work directory, with its contents.
    std::map<std::string, Bytes> Snapshot() const {
        std::map<std::string, Bytes> files;
        for (const fs::directory_entry& entry : fs::recursive_directory_iterator(work_)) {
            files[fs::relative(entry.path(), work_).string()] =
                entry.is_regular_file() ? ReadBytes(entry.path()) : Bytes{};
        }
        return files;
    }

    fs::path root_;
    fs::path work_;
    bool meetPermissions_ = false;
};

}  // namespace kt46va_tool_test
