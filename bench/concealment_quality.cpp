// PESQ of the receiver's two concealments on the recordings of a folder, with 20 ms packets
// (two frames) lost at random and in bursts. Every recording is encoded once at the standard
// level; each loss pattern is applied to both concealments, and the decoded speech is lined
// up with the input before it is measured.
//
// Usage: concealment_quality [--smoke] [--patterns N] [--threads N] SPEECH_DIR PESQ_TOOL
// SPEECH_DIR holds 16-bit mono WAV files at 8000 Hz; PESQ_TOOL is called as
// "PESQ_TOOL REF.raw DEG.raw" and prints "MOS-LQO rawMOS". --smoke measures one recording
// under one condition, so that a test can see the program run. Prints a table of the mean
// MOS-LQO per condition and the recordings on which the enhanced concealment scored higher.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/frame_loss.h"
#include "kt46va32ext.h"
#include "test_support.h"

namespace {

constexpr int kFramesPerPacket = 2;
constexpr std::size_t kCodecDelaySamples = 40;

struct LossCondition {
    const char* name;
    double percent;
    bool bursty;
};

const LossCondition kConditions[] = {
    {"2 % random", 2, false},   {"5 % random", 5, false},  {"10 % random", 10, false},
    {"20 % random", 20, false}, {"5 % in bursts", 5, true},
};

std::vector<uint8_t> Encode(const std::vector<int16_t>& speech) {
    KT46VAX_Handle encoder = nullptr;
    KT46VAX_CodecOpen(&encoder, KT46VAX_LEVEL_STANDARD, nullptr, nullptr);
    // One frame of silence after the input brings out its last 40 samples.
    std::vector<int16_t> padded = speech;
    padded.resize((padded.size() / KT46VA_FRAME_SAMPLES + 2) * KT46VA_FRAME_SAMPLES, 0);
    std::vector<uint8_t> frames(padded.size() / KT46VA_FRAME_SAMPLES * KT46VA_FRAME_BYTES);
    for (std::size_t frame = 0; frame * KT46VA_FRAME_BYTES < frames.size(); ++frame) {
        int32_t count = 0;
        KT46VAX_SpeechEncode(encoder, &padded[frame * KT46VA_FRAME_SAMPLES],
                             &frames[frame * KT46VA_FRAME_BYTES], &count);
    }
    KT46VAX_CodecClose(encoder);
    return frames;
}

// Which frames a channel loses, packet by packet.
std::vector<bool> LossPattern(std::size_t frameCount, const LossCondition& condition,
                              uint64_t seed) {
    kt46va::audio::FrameLoss channel(condition.percent, condition.bursty, seed);
    std::vector<bool> lost(frameCount);
    for (std::size_t frame = 0; frame < frameCount; frame += kFramesPerPacket) {
        const bool packetLost = channel.nextFrameLost();
        for (std::size_t k = frame; k < frame + kFramesPerPacket && k < frameCount; ++k)
            lost[k] = packetLost;
    }
    return lost;
}

// The receiver's output for the frames, lined up with the encoder's input.
std::vector<int16_t> Receive(const std::vector<uint8_t>& frames, const std::vector<bool>& lost,
                             int32_t concealment, std::size_t inputSamples) {
    KT46VAX_ReceiverHandle receiver = nullptr;
    KT46VAX_ReceiverOpen(&receiver, concealment, nullptr, nullptr);
    std::vector<int16_t> output;
    int16_t speech[KT46VA_FRAME_SAMPLES];
    int32_t count = 0;
    for (std::size_t frame = 0; frame < lost.size(); ++frame) {
        KT46VAX_ReceiverPush(receiver, lost[frame] ? nullptr : &frames[frame * KT46VA_FRAME_BYTES],
                             speech, &count);
        output.insert(output.end(), speech, speech + count);
    }
    do {
        KT46VAX_ReceiverFlush(receiver, speech, &count);
        output.insert(output.end(), speech, speech + count);
    } while (count != 0);
    KT46VAX_ReceiverClose(receiver);
    output.erase(output.begin(), output.begin() + kCodecDelaySamples);
    output.resize(inputSamples);
    return output;
}

bool WriteRaw(const std::string& path, const std::vector<int16_t>& samples) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    for (int16_t sample : samples) {
        const uint8_t bytes[2] = {(uint8_t)(sample & 0xFF), (uint8_t)((uint16_t)sample >> 8)};
        std::fwrite(bytes, 1, 2, file);
    }
    return std::fclose(file) == 0;
}

// MOS-LQO of the degraded file against the reference, or a negative number on failure.
double Pesq(const std::string& tool, const std::string& reference, const std::string& degraded) {
    const std::string command = "'" + tool + "' '" + reference + "' '" + degraded + "' 2>/dev/null";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return -1;
    double mos = -1, raw = 0;
    if (std::fscanf(pipe, "%lf %lf", &mos, &raw) != 2) mos = -1;
    return pclose(pipe) == 0 ? mos : -1;
}

struct Recording {
    std::string name;
    std::vector<int16_t> speech;
    std::vector<uint8_t> frames;
};

// One measurement: a recording, a condition and a loss pattern, both concealments.
struct Job {
    std::size_t recording;
    std::size_t condition;
    uint64_t seed;
    double score[KT46VAX_CONCEALMENT_COUNT];
};

}  // namespace

int main(int argc, char** argv) {
    bool smoke = false;
    int patterns = 3;
    unsigned threads = 4;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--smoke") {
            smoke = true;
        } else if (argument == "--patterns" && i + 1 < argc) {
            patterns = std::max(1, std::atoi(argv[++i]));
        } else if (argument == "--threads" && i + 1 < argc) {
            threads = (unsigned)std::max(1, std::atoi(argv[++i]));
        } else {
            paths.push_back(argument);
        }
    }
    if (paths.size() != 2) {
        std::fprintf(stderr,
                     "usage: concealment_quality [--smoke] [--patterns N] [--threads N] "
                     "SPEECH_DIR PESQ_TOOL\n");
        return 2;
    }
    const std::string tool = paths[1];
    if (access(tool.c_str(), X_OK) != 0) {
        std::printf("concealment_quality: %s is missing, PESQ is not measured\n", tool.c_str());
        return 0;
    }
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(paths[0], error)) {
        if (entry.path().extension() == ".wav") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::printf("concealment_quality: no recordings in %s, PESQ is not measured\n",
                    paths[0].c_str());
        return 0;
    }
    if (smoke) {
        files.resize(1);
        patterns = 1;
    }

    char folderTemplate[] = "/tmp/concealment_quality.XXXXXX";
    const char* folder = mkdtemp(folderTemplate);
    if (folder == nullptr) {
        std::perror("concealment_quality: temporary folder");
        return 1;
    }
    std::vector<Recording> recordings;
    for (const auto& file : files) {
        Recording recording{file.stem().string(), kt46va_test::ReadWav(file.string()), {}};
        recording.frames = Encode(recording.speech);
        const std::string reference = std::string(folder) + "/" + recording.name + ".raw";
        if (!WriteRaw(reference, recording.speech)) return 1;
        // Without loss the two concealments must give the same samples.
        const std::vector<bool> none(recording.frames.size() / KT46VA_FRAME_BYTES, false);
        if (Receive(recording.frames, none, KT46VAX_CONCEALMENT_STANDARD, recording.speech.size()) !=
            Receive(recording.frames, none, KT46VAX_CONCEALMENT_ENHANCED, recording.speech.size())) {
            std::fprintf(stderr, "%s: the concealments differ without loss\n", recording.name.c_str());
            return 1;
        }
        recordings.push_back(std::move(recording));
    }

    const std::size_t conditionCount = smoke ? 1 : std::size(kConditions);
    std::vector<Job> jobs;
    for (std::size_t r = 0; r < recordings.size(); ++r)
        for (std::size_t c = 0; c < conditionCount; ++c)
            for (int p = 0; p < patterns; ++p)
                jobs.push_back({r, smoke ? 1 : c, (uint64_t)(1000 * r + 7 * p + 1), {}});
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    auto work = [&] {
        for (std::size_t j; (j = next++) < jobs.size();) {
            Job& job = jobs[j];
            const Recording& recording = recordings[job.recording];
            const std::vector<bool> lost = LossPattern(recording.frames.size() / KT46VA_FRAME_BYTES,
                                                       kConditions[job.condition], job.seed);
            for (int32_t concealment = 0; concealment < KT46VAX_CONCEALMENT_COUNT; ++concealment) {
                const std::string degraded =
                    std::string(folder) + "/job" + std::to_string(j) + "-" +
                    std::to_string(concealment) + ".raw";
                WriteRaw(degraded,
                         Receive(recording.frames, lost, concealment, recording.speech.size()));
                job.score[concealment] =
                    Pesq(tool, std::string(folder) + "/" + recording.name + ".raw", degraded);
                std::remove(degraded.c_str());
                if (job.score[concealment] < 0) failed = true;
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) pool.emplace_back(work);
    for (std::thread& thread : pool) thread.join();
    for (const Recording& recording : recordings)
        std::remove((std::string(folder) + "/" + recording.name + ".raw").c_str());
    rmdir(folder);
    if (failed) {
        std::fprintf(stderr, "concealment_quality: %s failed on a measurement\n", tool.c_str());
        return 1;
    }

    std::printf("%zu recordings, %d loss patterns each, 20 ms packets, standard encoder\n\n",
                recordings.size(), patterns);
    std::printf("| loss | standard concealment | enhanced concealment | difference | recordings improved |\n");
    std::printf("|---|---|---|---|---|\n");
    for (std::size_t c = 0; c < conditionCount; ++c) {
        const std::size_t condition = smoke ? 1 : c;
        double total[KT46VAX_CONCEALMENT_COUNT] = {};
        int improved = 0;
        for (std::size_t r = 0; r < recordings.size(); ++r) {
            double sum[KT46VAX_CONCEALMENT_COUNT] = {};
            for (const Job& job : jobs) {
                if (job.recording != r || job.condition != condition) continue;
                for (int k = 0; k < KT46VAX_CONCEALMENT_COUNT; ++k) sum[k] += job.score[k];
            }
            improved += sum[KT46VAX_CONCEALMENT_ENHANCED] > sum[KT46VAX_CONCEALMENT_STANDARD];
            for (int k = 0; k < KT46VAX_CONCEALMENT_COUNT; ++k) total[k] += sum[k];
        }
        const double count = (double)recordings.size() * patterns;
        const double standard = total[KT46VAX_CONCEALMENT_STANDARD] / count;
        const double enhanced = total[KT46VAX_CONCEALMENT_ENHANCED] / count;
        std::printf("| %s | %.3f | %.3f | %+.3f | %d of %zu |\n", kConditions[condition].name,
                    standard, enhanced, enhanced - standard, improved, recordings.size());
    }
    return 0;
}
