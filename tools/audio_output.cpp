#include "audio_output.h"

#include <sndfile.h>
#include <sys/stat.h>
#include <algorithm>
#include <cerrno>
#include <string>
#include <utility>

#include "audio/pcm.h"
#include "formats/byte_order.h"
#include "output_file.h"
#include "stop_signals.h"
#include "tool_error.h"
#include "wav_header.h"

namespace kt46va::tool {

namespace {

constexpr int kRawFormat = 0;

struct ExtensionFormat {
    const char* extension;
    int format;  // libsndfile major format and encoding, or kRawFormat
    // False for formats whose header is completed at the end, which needs a file to seek in.
    bool streams;
};

constexpr ExtensionFormat kExtensionFormats[] = {
    {"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true},
    {"w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16, false},
    {"rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16, false},
    {"aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false},
    {"aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_16, false},
    {"au", SF_FORMAT_AU | SF_FORMAT_PCM_16, true},
    {"snd", SF_FORMAT_AU | SF_FORMAT_PCM_16, true},
    {"caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, false},
    {"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false},
    {"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true},
    {"oga", SF_FORMAT_OGG | SF_FORMAT_VORBIS, true},
    {"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, true},
    {"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, true},
    {"raw", kRawFormat, true},
    {"pcm", kRawFormat, true},
};

constexpr ExtensionFormat kDefaultFormat = kExtensionFormats[0];
constexpr ExtensionFormat kRaw = {"raw", kRawFormat, true};

std::string KnownExtensions(bool streamsOnly) {
    std::string list;
    for (const ExtensionFormat& known : kExtensionFormats) {
        if (known.streams || !streamsOnly) {
            list += list.empty() ? "" : ", ";
            list += known.extension;
        }
    }
    return list;
}

const ExtensionFormat& FormatOf(const std::string& path) {
    std::string extension = LowerCaseExtension(path);
    if (extension.empty()) {
        return kDefaultFormat;
    }
    if (NamesCodedFile(path)) {
        throw OutputError(path, "is named as coded speech (" + extension +
                                    "), but this command writes audio; 'kt46va encode' writes "
                                    "G.729 frames");
    }
    std::string name = extension.substr(1);
    for (const ExtensionFormat& known : kExtensionFormats) {
        if (name == known.extension) {
            return known;
        }
    }
    throw OutputError(path, "no audio format is known for the extension " + extension +
                                " (known: " + KnownExtensions(false) + ")");
}

class RawOutput : public AudioOutput {
public:
    RawOutput(OutputFile& file, int rate) : AudioOutput(rate), file_(file) {}

protected:
    void store(std::span<const std::int16_t> samples) override {
        bytes_.resize(2 * samples.size());
        for (std::size_t i = 0; i < samples.size(); ++i) {
            formats::StoreLittleEndian16(static_cast<std::uint16_t>(samples[i]), &bytes_[2 * i]);
        }
        file_.write(bytes_.data(), bytes_.size());
    }

    void close() override {}

    OutputFile& file() const { return file_; }

private:
    OutputFile& file_;
    std::vector<std::uint8_t> bytes_;
};

// 16-bit mono WAV, written here rather than by libsndfile, so that the file is readable at every
// moment: its header first carries the lengths that mean "until the end", which readers take as
// a stream that lasts until its end, and is completed at the end, or by a signal that stops the
// command, where the output can be written over. On a pipe, a device or a file opened for
// appending, it keeps the lengths of a stream (libsndfile refuses to write one there).
//
// A WAV file holds at most 4 GiB of samples (an hour at 8000 Hz is 58 MB, but 46 minutes at
// 768000 Hz fill it). More is refused, before anything is written where the length is known:
// RF64 lifts the limit, but only by a header rewritten at the end, which a WAV that must be
// readable at every moment, on a pipe too, cannot have; .rf64 and .w64 names give those formats.
class WavOutput : public RawOutput {
public:
    WavOutput(OutputFile& file, int rate, std::int64_t expectedSamples) : RawOutput(file, rate) {
        auto expectedBytes = 2 * (static_cast<std::uint64_t>(std::max<std::int64_t>(
                                      expectedSamples, 0)) *
                                      static_cast<std::uint64_t>(rate) / audio::kCodecRate);
        if (expectedBytes > kMaxWavDataBytes) {
            throw TooLong(file.path(), "would hold " + std::to_string(expectedBytes >> 20) +
                                           " MiB of samples at " + std::to_string(rate) +
                                           " Hz, more than the 4 GiB a WAV file holds");
        }
        struct stat status {};
        if (file.appending() && ::fstat(file.descriptor(), &status) == 0 && status.st_size > 0) {
            Warn(OutputError(file.path(), "appended to a file that holds " +
                                              std::to_string(status.st_size) +
                                              " bytes already; players read what starts the "
                                              "file, not this WAV after it")
                     .what());
        }
        WavHeader header = MakeWavHeader(rate);
        file.write(header.data(), header.size());
        if (!file.streaming()) {
            CompleteWavOnSignal(file.descriptor(), file.start());
        }
    }

    ~WavOutput() override {
        // A command that fails keeps what it wrote in place readable, as a stop signal does.
        if (!file().streaming() && !closed_) {
            try {
                file().flush();
                (void)CompleteWavHeader(file().descriptor(), file().start(), dataBytes_);
            } catch (const ToolError&) {
                // The failure that ended the command is the one reported.
            }
            CompleteWavOnSignal(-1, 0);
        }
    }

protected:
    void store(std::span<const std::int16_t> samples) override {
        if (dataBytes_ + 2 * samples.size() > kMaxWavDataBytes) {
            throw TooLong(file().path(), "has reached the 4 GiB of samples a WAV file holds");
        }
        RawOutput::store(samples);
        dataBytes_ += 2 * samples.size();
    }

    void close() override {
        closed_ = true;
        if (file().streaming()) {
            return;
        }
        // A signal in between completes the header once more, as it is.
        file().flush();
        bool completed = CompleteWavHeader(file().descriptor(), file().start(), dataBytes_);
        CompleteWavOnSignal(-1, 0);
        if (!completed) {
            throw OutputError(file().path(), "cannot write: " + SystemReason());
        }
    }

private:
    static ToolError TooLong(const std::string& path, const std::string& problem) {
        return OutputError(path, problem + "; name it .rf64 or .w64 for a file that holds more, "
                                           "or choose a lower --rate");
    }

    std::uint64_t dataBytes_ = 0;
    bool closed_ = false;
};

class SoundFileOutput : public AudioOutput {
public:
    SoundFileOutput(OutputFile& file, int format, int rate)
        : AudioOutput(rate), path_(file.path()) {
        SF_INFO info{};
        info.samplerate = rate;
        info.channels = 1;
        info.format = format;
        sound_ = sf_open_fd(file.descriptor(), SFM_WRITE, &info, SF_FALSE);
        if (sound_ == nullptr) {
            // A failed write of the header, or a format that cannot take this rate.
            std::string reason = SoundFileReason(sf_strerror(nullptr));
            throw OutputError(path_, sf_error(nullptr) == SF_ERR_SYSTEM
                                         ? "cannot write: " + reason
                                         : "cannot write this format at " + std::to_string(rate) +
                                               " Hz: " + reason);
        }
    }

    ~SoundFileOutput() override {
        if (sound_ != nullptr) {
            sf_close(sound_);
        }
    }

protected:
    void store(std::span<const std::int16_t> samples) override {
        auto count = static_cast<sf_count_t>(samples.size());
        if (sf_writef_short(sound_, samples.data(), count) != count) {
            std::string message =
                OutputError(path_, "cannot write: " + SoundFileReason(sf_strerror(sound_))).what();
            if (sf_error(sound_) == SF_ERR_SYSTEM && errno == EPIPE) {
                throw OutputClosed(message);
            }
            throw ToolError(message);
        }
    }

    void close() override {
        int error = sf_close(std::exchange(sound_, nullptr));
        if (error != SF_ERR_NO_ERROR) {
            throw OutputError(path_, "cannot write: " + SoundFileReason(sf_error_number(error)));
        }
    }

private:
    std::string path_;
    SNDFILE* sound_ = nullptr;
};

}  // namespace

AudioOutput::AudioOutput(int rate) {
    if (rate != audio::kCodecRate) {
        resampler_.emplace(audio::kCodecRate, rate);
    }
}

void AudioOutput::write(std::span<const std::int16_t> samples) {
    if (!resampler_) {
        store(samples);
        return;
    }
    input_.assign(samples.begin(), samples.end());
    resampled_.clear();
    resampler_->process(input_, resampled_);
    storeResampled();
}

void AudioOutput::finish() {
    if (resampler_) {
        resampled_.clear();
        resampler_->flush(resampled_);
        storeResampled();
    }
    close();
}

void AudioOutput::storeResampled() {
    rounded_.resize(resampled_.size());
    std::transform(resampled_.begin(), resampled_.end(), rounded_.begin(), audio::RoundToSample);
    store(rounded_);
}

bool NamesAudioFile(const std::string& path) {
    std::string extension = LowerCaseExtension(path);
    return std::any_of(std::begin(kExtensionFormats), std::end(kExtensionFormats),
                       [&extension](const ExtensionFormat& known) {
                           return known.format != kRawFormat && extension.size() > 1 &&
                                  extension.substr(1) == known.extension;
                       });
}

std::unique_ptr<AudioOutput> OpenAudioOutput(OutputFile& file, bool raw, int rate,
                                             std::int64_t expectedSamples) {
    const ExtensionFormat& chosen = raw ? kRaw : FormatOf(file.path());
    if (file.streaming() && !chosen.streams) {
        throw OutputError(file.path(), std::string(file.appending() ? "is opened for appending"
                                                                    : "is a pipe or device") +
                                           ", and ." + chosen.extension +
                                           " needs a file to seek in; name a file, or write one "
                                           "of " +
                                           KnownExtensions(true));
    }
    if (chosen.format == kRawFormat) {
        return std::make_unique<RawOutput>(file, rate);
    }
    if (chosen.format == kDefaultFormat.format) {
        return std::make_unique<WavOutput>(file, rate, expectedSamples);
    }
    return std::make_unique<SoundFileOutput>(file, chosen.format, rate);
}

}  // namespace kt46va::tool
