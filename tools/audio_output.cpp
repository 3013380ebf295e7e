#include "audio_output.h"

#include <sndfile.h>
#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "audio/pcm.h"
#include "formats/byte_order.h"
#include "output_file.h"
#include "tool_error.h"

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

private:
    OutputFile& file_;
    std::vector<std::uint8_t> bytes_;
};

// A WAV file on a pipe or device, where its header cannot be completed at the end (libsndfile
// refuses to write one there): the lengths in the header are the largest there are, which
// readers take as a stream that lasts until its end.
class StreamingWavOutput : public RawOutput {
public:
    StreamingWavOutput(OutputFile& file, int rate) : RawOutput(file, rate) {
        constexpr std::uint32_t kUnknownLength = 0xFFFFFFFF;
        constexpr std::uint16_t kPcmFormat = 1;
        constexpr std::uint16_t kBytesPerSample = 2;
        std::array<std::uint8_t, 44> header{};
        std::size_t at = 0;
        auto text = [&](const char* tag) {
            std::copy_n(tag, 4, &header[at]);
            at += 4;
        };
        auto word = [&](std::uint16_t value) {
            formats::StoreLittleEndian16(value, &header[at]);
            at += 2;
        };
        auto dword = [&](std::uint32_t value) {
            word(static_cast<std::uint16_t>(value & 0xFFFF));
            word(static_cast<std::uint16_t>(value >> 16));
        };
        auto sampleRate = static_cast<std::uint32_t>(rate);
        text("RIFF");
        dword(kUnknownLength);
        text("WAVE");
        text("fmt ");
        dword(16);
        word(kPcmFormat);
        word(1);  // channels
        dword(sampleRate);
        dword(sampleRate * kBytesPerSample);
        word(kBytesPerSample);
        word(8 * kBytesPerSample);
        text("data");
        dword(kUnknownLength);
        file.write(header.data(), header.size());
    }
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
            throw OutputError(path_, "cannot write: " + SoundFileReason(sf_strerror(sound_)));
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

std::unique_ptr<AudioOutput> OpenAudioOutput(OutputFile& file, bool raw, int rate) {
    const ExtensionFormat& chosen = raw ? kRaw : FormatOf(file.path());
    if (file.streaming() && !chosen.streams) {
        throw OutputError(file.path(), std::string("is a pipe or device, and .") +
                                           chosen.extension +
                                           " needs a file to seek in; name a file, or write one "
                                           "of " +
                                           KnownExtensions(true));
    }
    if (chosen.format == kRawFormat) {
        return std::make_unique<RawOutput>(file, rate);
    }
    if (file.streaming() && chosen.format == kDefaultFormat.format) {
        return std::make_unique<StreamingWavOutput>(file, rate);
    }
    return std::make_unique<SoundFileOutput>(file, chosen.format, rate);
}

}  // namespace kt46va::tool
