#include "audio_input.h"

#include <sndfile.h>
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <string>

#include "audio/cut_short.h"
#include "audio/pcm.h"
#include "audio/resampler.h"
#include "formats/audio_signature.h"
#include "formats/byte_order.h"
#include "input_file.h"
#include "output_file.h"
#include "tool_error.h"

namespace kt46va::tool {

namespace {

// Input is read 10 ms at a time, so that a live stream is coded as it comes.
constexpr std::size_t kBlocksPerSecond = 100;

class RawInput : public AudioInput {
public:
    explicit RawInput(InputFile& file) : file_(file) {
        if (file.size() > 0 && file.size() % 2 != 0) {
            throw OddLength(file.size());
        }
    }

    std::int64_t expectedSamples() const override {
        return file_.size() < 0 ? -1 : file_.size() / 2;
    }

protected:
    bool refill(std::vector<std::int16_t>& pending) override {
        std::array<std::uint8_t, 2 * audio::kCodecRate / kBlocksPerSecond> bytes;
        std::size_t got = file_.read(bytes.data(), bytes.size());
        if (got == 0 && bytesRead_ == 0) {
            throw InputError(file_.path(), "is empty");
        }
        bytesRead_ += static_cast<std::int64_t>(got);
        if (got % 2 != 0) {
            throw OddLength(bytesRead_);
        }
        for (std::size_t i = 0; i < got; i += 2) {
            pending.push_back(static_cast<std::int16_t>(formats::LoadLittleEndian16(&bytes[i])));
        }
        return got == bytes.size();
    }

private:
    ToolError OddLength(std::int64_t bytes) const {
        return InputError(file_.path(),
                          std::to_string(bytes) + " bytes is not a whole number of 16-bit samples");
    }

    InputFile& file_;
    std::int64_t bytesRead_ = 0;
};

// A format that libsndfile reads only from a file it can seek in (FLAC) arrives through a pipe
// whole into memory, up to this size, and is read from there.
constexpr std::size_t kMemoryLimit = std::size_t{256} << 20;

// libsndfile's access to an input held in memory.
struct MemoryStream {
    std::vector<std::uint8_t> bytes;
    sf_count_t position = 0;

    static MemoryStream& Of(void* stream) { return *static_cast<MemoryStream*>(stream); }
    static sf_count_t Length(void* stream) {
        return static_cast<sf_count_t>(Of(stream).bytes.size());
    }
    static sf_count_t Seek(sf_count_t offset, int whence, void* stream) {
        MemoryStream& memory = Of(stream);
        sf_count_t base = whence == SEEK_SET   ? 0
                          : whence == SEEK_CUR ? memory.position
                                               : Length(stream);
        memory.position = std::clamp<sf_count_t>(base + offset, 0, Length(stream));
        return memory.position;
    }
    static sf_count_t Read(void* into, sf_count_t count, void* stream) {
        MemoryStream& memory = Of(stream);
        sf_count_t take = std::min(count, Length(stream) - memory.position);
        std::memcpy(into, memory.bytes.data() + memory.position, static_cast<std::size_t>(take));
        memory.position += take;
        return take;
    }
    static sf_count_t Write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t Tell(void* stream) { return Of(stream).position; }
};

audio::SampleChunkSize ReadSampleChunkSize(SNDFILE* sound) {
    char log[4096] = {};
    sf_command(sound, SFC_GET_LOG_INFO, log, sizeof log);
    return audio::ParseSampleChunkSize(log);
}

// Any file libsndfile reads. Samples arrive normalised to [-1, 1); the codec takes them on the
// 16-bit scale. Input already at 8000 Hz is not resampled, so 16-bit input passes unchanged.
class SoundFileInput : public AudioInput {
public:
    explicit SoundFileInput(InputFile& file) : path_(file.path()), inputSize_(file.size()) {
        if (std::optional<std::vector<std::uint8_t>> start = file.peek(formats::kSignatureBytes)) {
            if (start->empty()) {
                throw InputError(path_, "is empty");
            }
            const formats::AudioSignature* format = formats::AudioFormatStarting(*start);
            if (file.size() < 0 && format != nullptr && format->readsOnlyFromAFile) {
                memory_.bytes = file.readAll(kMemoryLimit);
                SF_VIRTUAL_IO access{MemoryStream::Length, MemoryStream::Seek, MemoryStream::Read,
                                     MemoryStream::Write, MemoryStream::Tell};
                sound_ = sf_open_virtual(&access, SFM_READ, &info_, &memory_);
            }
        }
        if (sound_ == nullptr && memory_.bytes.empty()) {
            sound_ = sf_open_fd(file.descriptor(), SFM_READ, &info_, SF_FALSE);
        }
        if (sound_ == nullptr) {
            std::string reason = SoundFileReason(sf_strerror(nullptr));
            if (NamesCodedFile(path_)) {
                throw InputError(path_, "is named as coded speech, not audio (" + reason +
                                            "); 'kt46va decode' decodes it");
            }
            throw InputError(path_, "not an audio format libsndfile reads (" + reason +
                                        "); use --raw for headerless 16-bit 8 kHz samples");
        }
        if (info_.samplerate != audio::kCodecRate) {
            resampler_.emplace(info_.samplerate, audio::kCodecRate);
        }
        blockFrames_ = std::max<sf_count_t>(1, info_.samplerate / kBlocksPerSecond);
        interleaved_.resize(static_cast<std::size_t>(blockFrames_ * info_.channels));
        audio::SampleChunkSize chunk = ReadSampleChunkSize(sound_);
        lengthUnknown_ = chunk.promised == audio::kUnknownLength;
        if (!lengthUnknown_ && chunk.present >= 0 && chunk.present < chunk.promised) {
            Warn(InputError(path_, audio::CutShort("the file", chunk.promised, chunk.present,
                                                   " bytes of samples"))
                     .what());
        } else {
            // A stream shows only at its end whether it holds what its header promised.
            promisesLength_ = file.size() < 0 && chunk.promised > 0 && !lengthUnknown_;
        }
    }

    ~SoundFileInput() override { sf_close(sound_); }

    std::int64_t expectedSamples() const override {
        if (info_.frames <= 0 || info_.frames == SF_COUNT_MAX || lengthUnknown_) {
            return -1;
        }
        return info_.frames * audio::kCodecRate / info_.samplerate;
    }

protected:
    bool refill(std::vector<std::int16_t>& pending) override {
        sf_count_t frames =
            brokenOff_ ? 0 : sf_readf_double(sound_, interleaved_.data(), blockFrames_);
        if (!brokenOff_ && sf_error(sound_) != SF_ERR_NO_ERROR) {
            if (!EndsInABrokenFrame()) {
                throw InputError(path_, "cannot read: " + SoundFileReason(sf_strerror(sound_)));
            }
            brokenOff_ = true;
            WarnOfBrokenEnd(framesRead_ + frames);
        }
        MixDown(static_cast<std::size_t>(frames));
        framesRead_ += frames;
        bool more = frames > 0;
        if (!more && promisesLength_ && !brokenOff_ && framesRead_ < info_.frames) {
            Warn(InputError(path_,
                            audio::CutShort("the stream", info_.frames, framesRead_, " samples"))
                     .what());
        }
        if (!more && replaced_ > 0) {
            Warn(InputError(path_, std::to_string(replaced_) +
                                       (replaced_ == 1 ? " sample was" : " samples were") +
                                       " not a number or infinite; coded as silence (NaN) or "
                                       "full scale (infinity)")
                     .what());
        }
        if (resampler_) {
            resampled_.clear();
            if (more) {
                resampler_->process(mono_, resampled_);
            } else {
                resampler_->flush(resampled_);
            }
            Append(resampled_, pending);
        } else {
            Append(mono_, pending);
        }
        return more;
    }

private:
    // libsndfile's FLAC decoder stops with an error ("lost sync") where a file that was cut short
    // ends in half a frame; what it decoded before is the audio there is, as for the other formats.
    bool EndsInABrokenFrame() const {
        return (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC &&
               sf_error(sound_) != SF_ERR_SYSTEM;
    }

    void WarnOfBrokenEnd(sf_count_t decoded) const {
        const char* what = inputSize_ >= 0 ? "the file" : "the stream";
        Warn(InputError(path_, audio::BrokenEnd(what, info_.frames, decoded,
                                                SoundFileReason(sf_strerror(sound_))))
                 .what());
    }

    // The mean of the channels, on the 16-bit scale. A float file may hold values that are no
    // numbers, which the resampler would spread over its whole filter length: NaN becomes 0 and
    // an infinity full scale.
    void MixDown(std::size_t frames) {
        std::size_t channels = static_cast<std::size_t>(info_.channels);
        mono_.resize(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            double sum = 0.0;
            for (std::size_t c = 0; c < channels; ++c) {
                double value = interleaved_[i * channels + c];
                if (!std::isfinite(value)) {
                    ++replaced_;
                    value = std::isnan(value) ? 0.0 : std::copysign(1.0, value);
                }
                sum += value;
            }
            mono_[i] = sum / static_cast<double>(channels) * 32768.0;
        }
    }

    static void Append(const std::vector<double>& values, std::vector<std::int16_t>& pending) {
        for (double value : values) {
            pending.push_back(audio::RoundToSample(value));
        }
    }

    std::string path_;
    MemoryStream memory_;
    SF_INFO info_{};
    SNDFILE* sound_ = nullptr;
    std::int64_t replaced_ = 0;
    bool lengthUnknown_ = false;
    bool promisesLength_ = false;  // a stream whose header gives its length
    bool brokenOff_ = false;       // a FLAC file that ends in a damaged frame
    std::int64_t inputSize_ = -1;
    sf_count_t framesRead_ = 0;
    std::optional<audio::Resampler> resampler_;
    sf_count_t blockFrames_ = 0;
    std::vector<double> interleaved_;
    std::vector<double> mono_;
    std::vector<double> resampled_;
};

}  // namespace

std::size_t AudioInput::readFrame(Speech& frame) {
    while (pending_.size() - position_ < frame.size() && !exhausted_) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(position_));
        position_ = 0;
        exhausted_ = !refill(pending_);
    }
    std::size_t count = std::min(frame.size(), pending_.size() - position_);
    auto start = pending_.begin() + static_cast<std::ptrdiff_t>(position_);
    std::copy(start, start + static_cast<std::ptrdiff_t>(count), frame.begin());
    std::fill(frame.begin() + static_cast<std::ptrdiff_t>(count), frame.end(), 0);
    position_ += count;
    return count;
}

std::unique_ptr<AudioInput> OpenAudioInput(InputFile& file, bool raw) {
    if (raw) {
        return std::make_unique<RawInput>(file);
    }
    return std::make_unique<SoundFileInput>(file);
}

}  // namespace kt46va::tool
