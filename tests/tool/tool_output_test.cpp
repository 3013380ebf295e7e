// Where the kt46va tool writes: a file it replaces whole, or a pipe, device or socket that it
// writes in place as the data comes, without a temporary file and without harming what is there.
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>

#include <csignal>
#include <cstring>

#include "tool_test_support.h"

namespace {

using namespace kt46va_tool_test;
using namespace std::chrono_literals;

// Reads what is written to a FIFO, or nothing within a minute when no writer comes. Opened
// without waiting for a writer, so that a tool that never opens it fails its test.
void ReadFifo(const fs::path& path, Bytes& received) {
    int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
    fcntl(fd, F_SETFL, 0);
    ReadUntil(fd, received, SIZE_MAX, std::chrono::seconds(60));
    close(fd);
}

class ToolOutputTest : public ToolTest {
protected:
    void SetUp() override {
        ToolTest::SetUp();
        fs::copy_file(KT46VA_SPEECH_CLIP, Path("speech.wav"));
        expected_ = EncodeDirect(SpeechClip());
    }

    // The names in the work directory other than the input: a temporary file left behind
    // would show here.
    std::vector<std::string> OtherEntries() const {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(work_)) {
            std::string name = entry.path().filename().string();
            if (name != "speech.wav") {
                names.push_back(name);
            }
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    Bytes expected_;
};

TEST_F(ToolOutputTest, AFifoIsWrittenInPlaceForItsReader) {
    ASSERT_EQ(mkfifo(Path("fifo").c_str(), 0600), 0);
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"encode", "speech.wav", "fifo"},
          {"encode", "--format", "g192", "speech.wav", "fifo"}}) {
        Bytes received;
        std::thread reader([&] { ReadFifo(Path("fifo"), received); });
        Result result = Run(arguments);
        reader.join();
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(received, arguments.size() == 3 ? expected_ : G192Stream(SplitFrames(expected_)));
        EXPECT_TRUE(fs::is_fifo(Path("fifo")));
        EXPECT_EQ(OtherEntries(), std::vector<std::string>{"fifo"});
    }
}

TEST_F(ToolOutputTest, ACharacterDeviceIsWrittenInPlace) {
    // A null device of the test's own, never the system's /dev/null, which a fault would
    // replace with a file.
    if (geteuid() != 0) {
        GTEST_SKIP() << "making a device needs root";
    }
    if (mknod(Path("null").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        GTEST_SKIP() << "cannot make a device here: " << std::strerror(errno);
    }
    int probe = open(Path("null").c_str(), O_WRONLY);
    if (probe < 0) {
        GTEST_SKIP() << "a device made here cannot be opened (a nodev mount?): "
                     << std::strerror(errno);
    }
    close(probe);
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"encode", "speech.wav", "null"},
          {"roundtrip", "speech.wav", "null"}}) {
        Result result = Run(arguments);
        EXPECT_EQ(result.status, 0) << result.err;
        EXPECT_TRUE(fs::is_character_file(Path("null")));
        EXPECT_EQ(OtherEntries(), std::vector<std::string>{"null"});
    }
}

// Binary data on a terminal is garbage on the screen, and a terminal may take it as commands:
// refused before anything is written there, as gzip refuses it. Text (the stream list) goes.
TEST_F(ToolOutputTest, BinaryDataIsNotWrittenToATerminal) {
    WriteBytes(Path("frames.g729"), expected_);
    ASSERT_EQ(Run({"encode", "-q", "speech.wav", "call.pcap"}).status, 0);
    struct Case {
        std::vector<std::string> arguments;
        int status;
    };
    for (const Case& c : {Case{{"encode", "speech.wav", "-"}, 1},
                          Case{{"decode", "frames.g729", "-"}, 1},
                          Case{{"decode", "--raw", "call.pcap", "-"}, 1},
                          Case{{"roundtrip", "speech.wav", "/dev/stdout"}, 1},
                          Case{{"encode", "speech.wav", "out.pcap", "--format", "pcap"}, 0},
                          Case{{"streams", "call.pcap"}, 0}}) {
        SCOPED_TRACE(c.arguments.front() + " " + c.arguments[1]);
        int terminal = -1;
        int childSide = -1;
        ASSERT_EQ(openpty(&terminal, &childSide, nullptr, nullptr, nullptr), 0);
        fs::path errPath = root_ / "stderr";
        pid_t child = fork();
        if (child == 0) {
            dup2(childSide, STDOUT_FILENO);
            int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, STDERR_FILENO);
            close(terminal);
            close(childSide);
            EnterWork();
            Exec(c.arguments);
        }
        close(childSide);
        std::string shown;
        char buffer[4096];
        for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
            shown.append(buffer, static_cast<std::size_t>(got));
        }
        close(terminal);
        int status = 0;
        waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), c.status) << Errors();
        if (c.status != 0) {
            EXPECT_EQ(shown, "");
            EXPECT_NE(Errors().find(": is a terminal; coded data and audio are not written to one"),
                      std::string::npos)
                << Errors();
        } else if (c.arguments.front() == "streams") {
            EXPECT_NE(shown.find("payload type 18 (G.729)"), std::string::npos) << shown;
        }
    }
}

// A WAV file holds at most 4 GiB of samples: 46.6 minutes at 768000 Hz. A longer output is
// refused before anything is written when its length is known, and the message names the
// formats that hold more; a shorter one is written (the size reckoning is checked here, not on
// gigabytes).
TEST_F(ToolOutputTest, AWavOutputLongerThanAWavHoldsIsRefusedBeforeWriting) {
    Frames frames = SplitFrames(expected_);
    Bytes fortySevenMinutes;
    while (fortySevenMinutes.size() < 47 * 60 * 100 * 10) {
        fortySevenMinutes.insert(fortySevenMinutes.end(), expected_.begin(), expected_.end());
    }
    WriteBytes(Path("long.g729"), fortySevenMinutes);
    WriteBytes(Path("old.wav"), {'o', 'l', 'd'});
    std::map<std::string, Bytes> before = Snapshot();
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"decode", "--rate", "768000", "long.g729", "old.wav"},
          {"decode", "--rate", "768000", "long.g729", "-"}}) {
        SCOPED_TRACE(arguments.back());
        auto start = std::chrono::steady_clock::now();
        Result result = Run(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_NE(result.err.find(" MiB of samples at 768000 Hz, more than the "
                                  "4 GiB a WAV file holds; name it .rf64 or .w64"),
                  std::string::npos)
            << result.err;
        EXPECT_TRUE(result.out.empty());
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << "refused only after coding";
        EXPECT_EQ(Snapshot(), before);
    }
    // Less than the limit, at a rate that keeps the test light: 47 minutes at 8000 Hz.
    Result fits = Run({"decode", "-q", "long.g729", "fits.wav"});
    ASSERT_EQ(fits.status, 0) << fits.err;
    EXPECT_EQ(fs::file_size(Path("fits.wav")), 44 + fortySevenMinutes.size() / 10 * 160);
}

TEST_F(ToolOutputTest, AFullDeviceGivesOneClearError) {
    // A device of the test's own that is always full, as /dev/full is.
    if (geteuid() != 0) {
        GTEST_SKIP() << "making a device needs root";
    }
    for (const char* name : {"full", "full.au"}) {
        if (mknod(Path(name).c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
            GTEST_SKIP() << "cannot make a device here: " << std::strerror(errno);
        }
    }
    int probe = open(Path("full").c_str(), O_WRONLY);
    if (probe < 0) {
        GTEST_SKIP() << "a device made here cannot be opened: " << std::strerror(errno);
    }
    close(probe);
    WriteBytes(Path("frames.g729"), Bytes(expected_.begin(), expected_.begin() + 100));
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"encode", "speech.wav", "full"},
          {"decode", "frames.g729", "full"},
          {"decode", "frames.g729", "full.au"}}) {
        Result result = Run(arguments);
        EXPECT_EQ(result.status, 1);
        EXPECT_EQ(result.err, "kt46va " + arguments.front() + ": " + arguments.back() +
                                  ": cannot write: No space left on device\n");
        EXPECT_TRUE(fs::is_character_file(Path(arguments.back())));
    }
}

TEST_F(ToolOutputTest, AListeningSocketIsWrittenInPlace) {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string name = Path("socket").string();
    if (name.size() >= sizeof address.sun_path) {
        GTEST_SKIP() << "the test folder's name is too long for a socket";
    }
    std::copy(name.begin(), name.end(), address.sun_path);
    int server = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 1), 0);
    Bytes received;
    std::thread reader([&] {
        pollfd waiting{server, POLLIN, 0};
        if (poll(&waiting, 1, 60000) == 1) {  // a tool that never connects fails, not hangs
            int connection = accept(server, nullptr, nullptr);
            ReadUntil(connection, received, SIZE_MAX, 60s);
            close(connection);
        }
    });
    Result result = Run({"encode", "speech.wav", "socket"});
    reader.join();
    close(server);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(received, expected_);
    EXPECT_TRUE(fs::is_socket(Path("socket")));
}

TEST_F(ToolOutputTest, ALinkIsFollowedAndKept) {
    fs::create_directory(Path("sub"));
    WriteBytes(Path("sub/target.g729"), {'o', 'l', 'd'});
    fs::permissions(Path("sub/target.g729"), fs::perms(0640));
    fs::create_symlink("sub/target.g729", Path("link.g729"));
    fs::create_symlink("link.g729", Path("chain.g729"));  // a link to a link
    fs::create_symlink("sub/new.g729", Path("dangling.g729"));

    for (const char* out : {"link.g729", "chain.g729"}) {
        SCOPED_TRACE(out);
        WriteBytes(Path("sub/target.g729"), {'o', 'l', 'd'});
        Result result = Run({"encode", "speech.wav", out});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(ReadBytes(Path("sub/target.g729")), expected_);
        EXPECT_EQ(fs::status(Path("sub/target.g729")).permissions(), fs::perms(0640));
    }
    Result result = Run({"encode", "speech.wav", "dangling.g729"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadBytes(Path("sub/new.g729")), expected_);

    EXPECT_EQ(fs::read_symlink(Path("link.g729")), "sub/target.g729");
    EXPECT_EQ(fs::read_symlink(Path("chain.g729")), "link.g729");
    EXPECT_EQ(fs::read_symlink(Path("dangling.g729")), "sub/new.g729");
    std::vector<std::string> expectedEntries{"chain.g729", "dangling.g729", "link.g729", "sub"};
    EXPECT_EQ(OtherEntries(), expectedEntries);
    EXPECT_EQ(std::distance(fs::directory_iterator(Path("sub")), {}), 2);
}

// A new file gets the permissions the user's umask leaves, as with any tool, not the owner-only
// mode of the temporary file it starts as.
TEST_F(ToolOutputTest, ANewFileTakesItsModeFromTheUmask) {
    const mode_t saved = ::umask(027);
    Result result = Run({"encode", "speech.wav", "new.g729"});
    ::umask(saved);
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(fs::status(Path("new.g729")).permissions(), fs::perms(0640));
}

TEST_F(ToolOutputTest, AReplacedFileKeepsItsModeAndAReadOnlyFileIsKeptFromOthersThanRoot) {
    WriteBytes(Path("shared.g729"), {'o', 'l', 'd'});
    fs::permissions(Path("shared.g729"), fs::perms(0604));
    ASSERT_EQ(Run({"encode", "speech.wav", "shared.g729"}).status, 0);
    EXPECT_EQ(ReadBytes(Path("shared.g729")), expected_);
    EXPECT_EQ(fs::status(Path("shared.g729")).permissions(), fs::perms(0604));

    WriteBytes(Path("locked.g729"), {'o', 'l', 'd'});
    fs::permissions(Path("locked.g729"), fs::perms(0444));
    if (geteuid() == 0) {
        // Root writes where it likes, as with any tool, and the file stays read-only.
        Result result = Run({"encode", "speech.wav", "locked.g729"});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(ReadBytes(Path("locked.g729")), expected_);
        EXPECT_EQ(fs::status(Path("locked.g729")).permissions(), fs::perms(0444));
        WriteBytes(Path("locked.g729"), {'o', 'l', 'd'});
    }
    if (!MeetPermissions()) {
        GTEST_SKIP() << "root cannot be made to meet file permissions here";
    }
    Result result = Run({"encode", "speech.wav", "locked.g729"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("locked.g729: cannot write: Permission denied"), std::string::npos)
        << result.err;
    EXPECT_EQ(ReadBytes(Path("locked.g729")), Bytes({'o', 'l', 'd'}));
    EXPECT_EQ(OtherEntries(), (std::vector<std::string>{"locked.g729", "shared.g729"}));
}

TEST_F(ToolOutputTest, ANameOfAlmostTheLongestLengthWorks) {
    for (std::size_t length : {241u, 250u, 255u}) {
        std::string name = std::string(length - 5, 'n') + ".g729";
        Result result = Run({"encode", "speech.wav", name});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(ReadBytes(Path(name)), expected_);
        fs::remove(Path(name));
        EXPECT_TRUE(OtherEntries().empty());
    }
}

TEST_F(ToolOutputTest, DevStdoutIsTheStandardOutput) {
    // The tool moves its own descriptor 1 to standard error, for the library's messages; a
    // name for descriptor 1 must still reach the real standard output.
    for (const char* name : {"/dev/stdout", "/dev/fd/1", "/proc/self/fd/1"}) {
        SCOPED_TRACE(name);
        Result result = Run({"encode", "speech.wav", name});
        ASSERT_EQ(result.status, 0) << result.err;
        EXPECT_EQ(result.out, expected_);
        EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
        EXPECT_TRUE(OtherEntries().empty());
    }
}

TEST_F(ToolOutputTest, AStreamOnANonSeekingOutputIsRefusedBeforeAnythingIsWritten) {
    WriteBytes(Path("frames.g729"), Bytes(expected_.begin(), expected_.begin() + 100));
    ASSERT_EQ(mkfifo(Path("fifo.flac").c_str(), 0600), 0);
    Bytes received;
    std::thread reader([&] { ReadFifo(Path("fifo.flac"), received); });
    Result result = Run({"decode", "frames.g729", "fifo.flac"});
    reader.join();
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find("fifo.flac: is a pipe or device, and .flac needs a file to seek in"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(received.empty());
}

// Live audio through a pipe: each frame's output comes out as soon as the frame is in, so output
// appears while the input is still arriving, with no temporary file (there is no folder for one).
struct StreamCase {
    const char* title;
    std::vector<std::string> arguments;
    bool bitstreamIn;
    bool wavIn;
};

void PrintTo(const StreamCase& c, std::ostream* out) {
    *out << c.title;
}

class ToolStreamTest : public ToolTest, public testing::WithParamInterface<StreamCase> {};

TEST_P(ToolStreamTest, OutputComesWhileTheInputIsStillArriving) {
    const StreamCase& c = GetParam();
    Samples speech = SpeechClip();
    speech.resize(8000);  // one second, 100 frames
    Bytes input = c.bitstreamIn ? EncodeDirect(speech) : RawBytes(speech);
    if (c.wavIn) {
        // The header of a WAV stream of unknown length, as a live source writes it.
        Bytes header{'R', 'I', 'F',  'F',  0xFF, 0xFF, 0xFF, 0xFF, 'W',  'A',  'V',
                     'E', 'f', 'm',  't',  ' ',  16,   0,    0,    0,    1,    0,
                     1,   0,   0x40, 0x1F, 0,    0,    0x80, 0x3E, 0,    0,    2,
                     0,   16,  0,    'd',  'a',  't',  'a',  0xFF, 0xFF, 0xFF, 0xFF};
        input.insert(input.begin(), header.begin(), header.end());
    }
    WriteBytes(Path("input"), input);
    std::vector<std::string> fileArguments = c.arguments;
    std::replace(fileArguments.begin(), fileArguments.end(), std::string("-"),
                 std::string("input"));
    fileArguments.back() = "-";
    Result whole = Run(fileArguments);
    ASSERT_EQ(whole.status, 0) << whole.err;
    ASSERT_FALSE(whole.out.empty());

    LiveRun run = Start(c.arguments);
    std::size_t half = input.size() / 2;
    WriteAllTo(run.input, Bytes(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(half)));
    // Half the input makes about half the output; a third is enough to show it is not held back.
    Bytes early;
    ReadUntil(run.output, early, whole.out.size() / 3, 20s);
    EXPECT_GE(early.size(), whole.out.size() / 3) << "no output before the input ended";
    run.out = early;
    WriteAllTo(run.input, Bytes(input.begin() + static_cast<std::ptrdiff_t>(half), input.end()));
    EXPECT_EQ(run.finish(), 0) << Errors();
    EXPECT_EQ(run.out.size(), whole.out.size());
    // A WAV header on a pipe carries no lengths, so only the data must agree there.
    std::size_t skip = c.arguments.front() == "encode" || c.arguments[1] == "--raw" ? 0 : 44;
    EXPECT_TRUE(std::equal(run.out.begin() + static_cast<std::ptrdiff_t>(skip), run.out.end(),
                           whole.out.begin() + static_cast<std::ptrdiff_t>(skip), whole.out.end()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolStreamTest,
    testing::Values(StreamCase{"EncodeRaw", {"encode", "--raw", "-", "-"}, false, false},
                    StreamCase{"EncodeWav", {"encode", "-", "-"}, false, true},
                    StreamCase{"DecodeToWav", {"decode", "-", "-"}, true, false},
                    StreamCase{"DecodeToRaw", {"decode", "--raw", "-", "-"}, true, false},
                    StreamCase{"RoundtripRaw", {"roundtrip", "--raw", "-", "-"}, false, false}),
    [](const testing::TestParamInfo<StreamCase>& info) { return info.param.title; });

// Each of the stop signals ends a run on a file at once with 128 + its number, as a shell
// reports it, and removes the temporary file, so that no partial output is left and the old file
// stays.
TEST_F(ToolOutputTest, AStoppedRunRemovesItsTemporaryFileAndEndsWith128PlusTheSignal) {
    // Minutes of speech, so that the signal comes while the file is being coded.
    Samples speech = SpeechClip();
    Bytes clip = RawBytes(speech);
    Bytes minutes;
    for (int i = 0; i < 40; ++i) {
        minutes.insert(minutes.end(), clip.begin(), clip.end());
    }
    WriteBytes(Path("long.raw"), minutes);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        WriteBytes(Path("out.g729"), {'o', 'l', 'd'});
        std::map<std::string, Bytes> before = Snapshot();
        LiveRun run = Start({"encode", "--raw", "long.raw", "out.g729"});
        // Wait for the temporary file to hold some frames, so the signal comes in mid-run.
        bool begun = false;
        for (int tries = 0; tries < 2000 && !begun; ++tries) {
            for (const fs::directory_entry& entry : fs::directory_iterator(work_)) {
                begun = begun || entry.path().filename().string().starts_with(".");
            }
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_TRUE(begun) << "no temporary file appeared";
        kill(run.pid, signal);
        EXPECT_EQ(run.finish(), 128 + signal) << Errors();
        EXPECT_EQ(Snapshot(), before) << "the stopped run left or changed a file";
        EXPECT_EQ(Errors(), "kt46va: interrupted\n");
    }
}

// On a live input (a pipe here) a signal is how a recording ends: the run completes OUT with
// everything coded until then, exactly what the same input up to there gives from a file
// (headers and lengths included), says so, and still ends with 128 + the signal.
struct LiveStopCase {
    const char* title;
    std::vector<std::string> arguments;  // IN is standard input; OUT is named by the last one
    enum { kRawSpeech, kFrames, kCapture } input;
    int signal;
};

void PrintTo(const LiveStopCase& c, std::ostream* out) {
    *out << c.title;
}

class ToolLiveStopTest : public ToolTest, public testing::WithParamInterface<LiveStopCase> {};

TEST_P(ToolLiveStopTest, ASignalEndsTheInputAndOutIsCompleted) {
    const LiveStopCase& c = GetParam();
    Samples speech = SpeechClip();
    Bytes input;
    if (c.input == LiveStopCase::kCapture) {
        fs::copy_file(KT46VA_SPEECH_CLIP, Path("speech.wav"));
        ASSERT_EQ(Run({"encode", "-q", "--seed", "1", "speech.wav", "call.pcap"}).status, 0);
        input = ReadBytes(Path("call.pcap"));
        fs::remove(Path("call.pcap"));
        fs::remove(Path("speech.wav"));
    } else {
        input = c.input == LiveStopCase::kFrames ? EncodeDirect(speech) : RawBytes(speech);
    }
    // Whole frames of either kind; a capture is cut inside a packet, as tcpdump leaves it.
    Bytes arrived(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(input.size() / 2 /
                                                                             160 * 160 + 7 *
                                                    (c.input == LiveStopCase::kCapture)));
    WriteBytes(Path("arrived"), arrived);
    std::vector<std::string> fromFile = c.arguments;
    *std::find(fromFile.begin(), fromFile.end(), "-") = "arrived";
    fromFile.back() = "expected-" + fromFile.back();
    Result expected = Run(fromFile);
    ASSERT_EQ(expected.status, 0) << expected.err;
    fs::remove(Path("arrived"));

    LiveRun run = Start(c.arguments);
    WriteAllTo(run.input, arrived);
    // Wait until the tool has taken all that arrived; it then waits for more.
    for (int tries = 0, left = 1; tries < 4000 && left > 0; ++tries) {
        std::this_thread::sleep_for(5ms);
        ioctl(run.input, FIONREAD, &left);
    }
    std::this_thread::sleep_for(100ms);
    kill(run.pid, c.signal);
    int status = run.finish();
    EXPECT_EQ(status, 128 + c.signal) << Errors();
    EXPECT_TRUE(Errors().starts_with("kt46va: interrupted: the input ends here, and what was "
                                     "coded is kept\n"))
        << Errors();
    EXPECT_NE(Errors().find(" s of audio"), std::string::npos) << "no summary: " << Errors();
    const std::string& out = c.arguments.back();
    EXPECT_EQ(ReadBytes(Path(out)), ReadBytes(Path("expected-" + out)));
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(work_)) {
        names.push_back(entry.path().filename().string());
    }
    std::vector<std::string> both{"expected-" + out, out};
    std::sort(names.begin(), names.end());
    std::sort(both.begin(), both.end());
    EXPECT_EQ(names, both) << "a file left over";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolLiveStopTest,
    testing::Values(
        LiveStopCase{"EncodeRaw", {"encode", "--raw", "-", "rec.g729"}, LiveStopCase::kRawSpeech,
                     SIGINT},
        LiveStopCase{"DecodeToWav", {"decode", "-", "call.wav"}, LiveStopCase::kFrames, SIGINT},
        LiveStopCase{"DecodeToWavTerminated", {"decode", "-", "call.wav"}, LiveStopCase::kFrames,
                     SIGTERM},
        LiveStopCase{"DecodeToFlac", {"decode", "-", "call.flac"}, LiveStopCase::kFrames, SIGHUP},
        LiveStopCase{"DecodeCapture", {"decode", "-", "call.wav"}, LiveStopCase::kCapture, SIGINT},
        LiveStopCase{"Roundtrip", {"roundtrip", "--raw", "-", "out.raw"},
                     LiveStopCase::kRawSpeech, SIGINT}),
    [](const testing::TestParamInfo<LiveStopCase>& info) { return info.param.title; });

// Stopped by a signal while its input is still arriving, a run keeps on standard output (a file
// here, as the shell's > makes it) every frame it coded, and a WAV file there is complete: the
// lengths in its header are those of the samples it holds. Even SIGKILL leaves it readable.
struct InterruptCase {
    const char* title;
    std::vector<std::string> arguments;
    bool bitstreamIn;
    bool wavOut;
    int signal;
};

void PrintTo(const InterruptCase& c, std::ostream* out) {
    *out << c.title;
}

class ToolInterruptTest : public ToolTest, public testing::WithParamInterface<InterruptCase> {};

std::uint32_t Little32(const Bytes& bytes, std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16) |
           static_cast<std::uint32_t>(bytes[at + 3]) << 24;
}

TEST_P(ToolInterruptTest, StandardOutputToAFileKeepsWhatWasCoded) {
    const InterruptCase& c = GetParam();
    Samples speech = SpeechClip();
    Bytes input = c.bitstreamIn ? EncodeDirect(speech) : RawBytes(speech);
    WriteBytes(Path("input"), input);
    std::vector<std::string> fileArguments = c.arguments;
    *std::find(fileArguments.begin(), fileArguments.end(), "-") = "input";
    Result whole = Run(fileArguments);
    ASSERT_EQ(whole.status, 0) << whole.err;

    fs::path kept = root_ / "interrupted";
    LiveRun run = Start(c.arguments, kept);
    // Half the input, and the input stays open: the signal finds the tool waiting for more.
    WriteAllTo(run.input, Bytes(input.begin(), input.begin() + input.size() / 2));
    // Half the input makes half the output, less what the codec and the resampler hold back
    // (far less than the 0.5 s allowed here).
    std::uintmax_t coded = whole.out.size() * 45 / 100;
    std::uintmax_t seen = 0;
    for (int tries = 0; tries < 4000 && seen < coded; ++tries) {
        std::this_thread::sleep_for(5ms);
        std::error_code notYet;
        seen = fs::exists(kept, notYet) ? fs::file_size(kept, notYet) : 0;
    }
    if (seen < coded) {
        kill(run.pid, SIGKILL);
        run.finish();
        FAIL() << "the output is held back: " << seen << " bytes of " << whole.out.size();
    }
    kill(run.pid, c.signal);
    EXPECT_EQ(run.finish(), 128 + c.signal) << Errors();
    bool caught = c.signal != SIGKILL;
    EXPECT_EQ(Errors().find("interrupted") != std::string::npos, caught) << Errors();

    Bytes out = ReadBytes(kept);
    ASSERT_GE(out.size(), seen);
    ASSERT_LT(out.size(), whole.out.size());
    if (!c.wavOut) {
        EXPECT_TRUE(std::equal(out.begin(), out.end(), whole.out.begin()));
        EXPECT_EQ(out.size() % (c.arguments.front() == "encode" ? 10 : 2), 0u) << "a frame is cut";
        return;
    }
    // A kill that cannot be caught leaves the lengths that say "until the end".
    EXPECT_EQ(Little32(out, 4), caught ? out.size() - 8 : 0xFFFFFFFF);
    EXPECT_EQ(Little32(out, 40), caught ? out.size() - 44 : 0xFFFFFFFF);
    Sound sound = ReadSound(kept);
    Samples all = FromRawBytes(Bytes(whole.out.begin() + 44, whole.out.end()));
    ASSERT_EQ(sound.samples.size(), (out.size() - 44) / 2);
    // The input is live, so the run ends as at its end: a resampler gives out what it held, and
    // its filter reaches back over the last samples (50 ms allowed here).
    bool resampled =
        std::find(c.arguments.begin(), c.arguments.end(), "--rate") != c.arguments.end();
    std::size_t flushed = resampled ? 800 : 0;
    ASSERT_GT(sound.samples.size(), flushed);
    EXPECT_TRUE(std::equal(sound.samples.begin(), sound.samples.end() - flushed, all.begin()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolInterruptTest,
    testing::Values(
        InterruptCase{"EncodeRaw", {"encode", "--raw", "-", "-"}, false, false, SIGINT},
        InterruptCase{"DecodeToWav", {"decode", "-", "-"}, true, true, SIGINT},
        InterruptCase{"DecodeToWavTerminated", {"decode", "-", "-"}, true, true, SIGTERM},
        InterruptCase{"DecodeToWavKilled", {"decode", "-", "-"}, true, true, SIGKILL},
        InterruptCase{
            "DecodeResampled", {"decode", "--rate", "16000", "-", "-"}, true, true, SIGINT},
        InterruptCase{"DecodeToRaw", {"decode", "--raw", "-", "-"}, true, false, SIGINT},
        InterruptCase{"RoundtripRaw", {"roundtrip", "--raw", "-", "-"}, false, false, SIGINT}),
    [](const testing::TestParamInfo<InterruptCase>& info) { return info.param.title; });

// Standard output opened for appending (>>) lands every write at the end, so no header there can
// be completed later: WAV keeps the lengths of a stream, and each output is appended whole after
// what the file held. A file that is still empty is the output's own, and is written as any file
// is, its header completed.
TEST_F(ToolOutputTest, StandardOutputOpenedForAppendingIsWrittenAsAStream) {
    WriteBytes(Path("frames.g729"), expected_);
    Bytes samples = RawBytes(DecodeDirect(SplitFrames(expected_)));
    const Bytes kUntilTheEnd(4, 0xFF);
    for (const Bytes& held : {Bytes{}, Bytes{'h', 'e', 'l', 'd'}}) {
        SCOPED_TRACE(held.size());
        WriteBytes(StandardOutputPath(), held);
        Result wav = Run({"decode", "frames.g729", "-"}, std::nullopt, O_APPEND);
        ASSERT_EQ(wav.status, 0) << wav.err;
        // A WAV after other bytes is not what a reader of the file finds: that gets a warning.
        EXPECT_EQ(wav.err.find("warning: standard output: appended to a file that holds 4 bytes "
                               "already") != std::string::npos,
                  !held.empty())
            << wav.err;
        ASSERT_EQ(wav.out.size(), held.size() + 44 + samples.size());
        EXPECT_TRUE(std::equal(held.begin(), held.end(), wav.out.begin()));
        Bytes file(wav.out.begin() + static_cast<std::ptrdiff_t>(held.size()), wav.out.end());
        if (held.empty()) {
            EXPECT_EQ(Little32(file, 4), file.size() - 8);
            EXPECT_EQ(Little32(file, 40), file.size() - 44);
        } else {
            EXPECT_EQ(Bytes(file.begin() + 4, file.begin() + 8), kUntilTheEnd);
            EXPECT_EQ(Bytes(file.begin() + 40, file.begin() + 44), kUntilTheEnd);
        }
        WriteBytes(Path("appended.wav"), file);
        EXPECT_EQ(RawBytes(ReadSound(Path("appended.wav")).samples), samples);

        for (auto [arguments, data] :
             {std::pair{std::vector<std::string>{"decode", "--raw", "frames.g729", "-"}, samples},
              std::pair{std::vector<std::string>{"encode", "speech.wav", "-"}, expected_}}) {
            WriteBytes(StandardOutputPath(), held);
            Result plain = Run(arguments, std::nullopt, O_APPEND);
            ASSERT_EQ(plain.status, 0) << plain.err;
            Bytes both = held;
            both.insert(both.end(), data.begin(), data.end());
            EXPECT_EQ(plain.out, both);
        }
    }
    // A format whose header must be completed at the end is refused after other bytes, and
    // written whole into an empty file.
    fs::create_symlink("/dev/stdout", Path("link.flac"));
    WriteBytes(StandardOutputPath(), {'h', 'e', 'l', 'd'});
    Result flac = Run({"decode", "frames.g729", "link.flac"}, std::nullopt, O_APPEND);
    EXPECT_EQ(flac.status, 1);
    EXPECT_NE(
        flac.err.find("link.flac: is opened for appending, and .flac needs a file to seek in"),
        std::string::npos)
        << flac.err;
    EXPECT_EQ(flac.out, (Bytes{'h', 'e', 'l', 'd'}));
    WriteBytes(StandardOutputPath(), {});
    flac = Run({"decode", "frames.g729", "link.flac"}, std::nullopt, O_APPEND);
    ASSERT_EQ(flac.status, 0) << flac.err;
    WriteBytes(Path("appended.flac"), flac.out);
    EXPECT_EQ(RawBytes(ReadSound(Path("appended.flac")).samples), samples);
}

// Stopped by a signal, a WAV appended to an empty file has its lengths completed there too.
TEST_F(ToolOutputTest, AWavAppendedToAnEmptyFileIsCompletedOnASignal) {
    fs::path kept = root_ / "appended";
    WriteBytes(kept, {});
    LiveRun run;
    {
        int input[2];
        ASSERT_EQ(pipe(input), 0);
        pid_t child = fork();
        if (child == 0) {
            dup2(input[0], STDIN_FILENO);
            int file = open(kept.c_str(), O_WRONLY | O_APPEND);
            dup2(file, STDOUT_FILENO);
            int err = open((root_ / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, STDERR_FILENO);
            for (int fd : {input[0], input[1], file, err}) {
                close(fd);
            }
            EnterWork();
            Exec({"decode", "-", "-"});
        }
        close(input[0]);
        run.pid = child;
        run.input = input[1];
    }
    Bytes half(expected_.begin(), expected_.begin() + expected_.size() / 20 * 10);
    WriteAllTo(run.input, half);
    std::uintmax_t whole = 44 + half.size() / 10 * 160;
    for (int tries = 0; tries < 4000 && fs::file_size(kept) < whole; ++tries) {
        std::this_thread::sleep_for(5ms);
    }
    kill(run.pid, SIGINT);
    EXPECT_EQ(run.finish(), 128 + SIGINT) << Errors();
    Bytes out = ReadBytes(kept);
    ASSERT_EQ(out.size(), whole);
    EXPECT_EQ(Little32(out, 4), out.size() - 8);
    EXPECT_EQ(Little32(out, 40), out.size() - 44);
}

// A reader that goes before the end (head) ends the run as it ends cat: by SIGPIPE, with nothing
// on standard error.
TEST_F(ToolOutputTest, AReaderThatGoesEarlyEndsTheRunQuietlyAsCatEnds) {
    WriteBytes(Path("frames.g729"), expected_);
    // Both outputs are larger than a pipe holds, so that the tool is still writing.
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"decode", "frames.g729", "-"},
          {"roundtrip", "speech.wav", "-"}}) {
        SCOPED_TRACE(arguments.front());
        LiveRun run = Start(arguments);
        Bytes start;
        ReadUntil(run.output, start, 100, 20s);
        ASSERT_GE(start.size(), 100u);
        close(run.output);
        run.output = -1;
        EXPECT_EQ(run.finish(), 128 + SIGPIPE);
        EXPECT_EQ(Errors(), "");
    }
}

}  // namespace
