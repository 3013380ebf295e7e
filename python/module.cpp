// The kt46va32 Python module: G.729 Annex A coding of NumPy arrays. This file checks what Python
// passes in, turns it into plain buffers and back; signal_chain.cpp does the work, with the
// interpreter lock released so that threads with separate codecs run in parallel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "arguments.h"
#include "audio/cut_short.h"
#include "audio/pcm.h"
#include "bitstream_bindings.h"
#include "capture_bindings.h"
#include "codec_warnings.h"
#include "signal_chain.h"

namespace py = pybind11;

namespace kt46va::python {

namespace {

// Rates a signal may have; beyond them resampling would make a signal tiny or enormous.
constexpr double kLowestRate = 1000.0;
constexpr double kHighestRate = 768000.0;
// More channels than this, in a signal of samples x channels, is taken for an array the wrong
// way round (channels x samples) rather than a recording.
constexpr std::size_t kMostChannels = 256;

// Samples stored in the other byte order (as read from a big-endian file) in this one.
py::array InNativeByteOrder(py::array array) {
    py::object dtype = array.dtype();
    if (dtype.attr("isnative").cast<bool>()) {
        return array;
    }
    return array.attr("astype")(dtype.attr("newbyteorder")("="));
}

py::array RequireArray(py::handle value, const char* name) {
    if (!py::isinstance<py::array>(value)) {
        throw py::type_error(std::string(name) + ": expected a NumPy array, got " +
                             TypeName(value));
    }
    return InNativeByteOrder(py::reinterpret_borrow<py::array>(value));
}

void RequireDimensions(const py::array& array, const char* name, py::ssize_t highest,
                       const char* expected) {
    if (array.ndim() < 1 || array.ndim() > highest) {
        throw py::value_error(std::string(name) + ": expected " + expected + ", got an array of " +
                              std::to_string(array.ndim()) + " dimensions, shape " +
                              ShapeText(array));
    }
}

bool RequireFlag(py::handle value, const char* name) {
    if (!PyBool_Check(value.ptr()) &&
        !py::isinstance(value, py::module_::import("numpy").attr("bool_"))) {
        throw py::type_error(std::string(name) + ": expected True or False, got " +
                             TypeName(value));
    }
    return PyObject_IsTrue(value.ptr()) == 1;
}

// An integer (int or a NumPy integer), but not a bool or a float.
py::ssize_t RequireCount(py::handle value, const char* name) {
    if (PyBool_Check(value.ptr()) || !PyIndex_Check(value.ptr())) {
        throw py::type_error(std::string(name) + ": expected an integer count, got " +
                             TypeName(value));
    }
    py::ssize_t count = PyNumber_AsSsize_t(value.ptr(), PyExc_OverflowError);
    if (count == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::value_error(std::string(name) + ": expected a count that fits an index, got " +
                              std::string(py::str(value)));
    }
    return count;
}

double RequireRate(py::handle value) {
    double rate = RequireNumber(value, "sample_rate", "a number of samples per second");
    if (!(rate >= kLowestRate && rate <= kHighestRate)) {
        throw py::value_error("sample_rate: expected 1000 to 768000 samples per second, got " +
                              std::string(py::str(value)));
    }
    return rate;
}

std::uint64_t SeedFrom(py::handle seed) {
    if (seed.is_none()) {
        std::random_device entropy;
        return std::uint64_t{entropy()} << 32 | entropy();
    }
    py::object index = py::reinterpret_steal<py::object>(PyNumber_Index(seed.ptr()));
    if (!index) {
        PyErr_Clear();
        throw py::type_error("seed: expected None or an integer, got " + TypeName(seed));
    }
    unsigned long long value = PyLong_AsUnsignedLongLong(index.ptr());
    if (PyErr_Occurred()) {
        PyErr_Clear();
        throw py::value_error("seed: expected an integer from 0 to 2**64 - 1, got " +
                              std::string(py::str(index)));
    }
    return value;
}

std::span<std::int16_t> SamplesData(py::array_t<std::int16_t>& samples) {
    return {samples.mutable_data(), static_cast<std::size_t>(samples.size())};
}

// A signal of int16, float32 or float64 samples in the machine's byte order, one column per
// channel, read where it lies (any strides).
struct Signal {
    py::array array;
    std::size_t samples;
    std::size_t channels;
    py::ssize_t sampleStride;   // bytes from one sample of a channel to the next
    py::ssize_t channelStride;  // bytes from one channel to the next
};

// A 2-D array with more channels than samples, or with more than kMostChannels, is refused: it
// is almost surely channels x samples (as torchaudio and librosa give), and coding it would make
// near-silence out of thousands of channels of a sample or two.
void RequireSamplesByChannels(std::size_t samples, std::size_t channels) {
    if (channels > kMostChannels || (channels > samples && samples > 0)) {
        throw py::value_error("signal: expected samples x channels, got shape (" +
                              std::to_string(samples) + ", " + std::to_string(channels) +
                              "), which would be " + std::to_string(channels) + " channels of " +
                              std::to_string(samples) +
                              " samples; for an array of channels x samples pass signal.T (at "
                              "most " +
                              std::to_string(kMostChannels) + " channels)");
    }
}

double RequireLossPercent(py::handle loss) {
    double percent = RequireNumber(loss, "loss", "a percentage of lost frames");
    if (!(percent >= 0.0 && percent <= 100.0)) {
        throw py::value_error("loss: expected a percentage of lost frames from 0 to 100, got " +
                              std::string(py::str(py::float_(percent))));
    }
    return percent;
}

// A list or tuple of numbers as an array: integers are 16-bit sample values, floats on the
// scale -1 to 1.
py::array ArrayOfNumbers(py::handle value) {
    py::module_ numpy = py::module_::import("numpy");
    py::array array = numpy.attr("asarray")(value);
    const char kind = array.dtype().kind();
    if (kind == 'i' || kind == 'u') {
        if (array.size() > 0 && (py::int_(array.attr("min")()) < py::int_(-32768) ||
                                 py::int_(array.attr("max")()) > py::int_(32767))) {
            throw py::value_error(
                "signal: integers in a list are 16-bit sample values, -32768 to 32767; got "
                "values from " +
                std::string(py::str(array.attr("min")())) + " to " +
                std::string(py::str(array.attr("max")())) +
                " (for 32-bit samples pass a NumPy int32 array)");
        }
        return array.attr("astype")(numpy.attr("int16"));
    }
    if (kind == 'f') {
        return array.attr("astype")(numpy.attr("float64"));
    }
    throw py::type_error("signal: expected a list of numbers, got one of " +
                         std::string(py::str(array.dtype())) + " values");
}

// The signal of a whole-signal call: a NumPy array of int16 samples, int32 samples (on the
// 32-bit scale, as soundfile reads them with dtype="int32"), or float32 or float64 samples from
// -1 to 1; or a list or tuple of numbers (see ArrayOfNumbers).
Signal RequireSignal(py::handle value, py::ssize_t highestDimensions, const char* expected) {
    if (!py::isinstance<py::array>(value) && !PyList_Check(value.ptr()) &&
        !PyTuple_Check(value.ptr())) {
        throw py::type_error("signal: expected a NumPy array, a list or a tuple of samples, got " +
                             TypeName(value));
    }
    py::array array = py::isinstance<py::array>(value)
                          ? InNativeByteOrder(py::reinterpret_borrow<py::array>(value))
                          : ArrayOfNumbers(value);
    if (!py::array_t<std::int16_t>::check_(array) && !py::array_t<std::int32_t>::check_(array) &&
        !py::array_t<float>::check_(array) && !py::array_t<double>::check_(array)) {
        throw py::type_error("signal: expected int16, int32, float32 or float64 samples, got " +
                             std::string(py::str(array.dtype())));
    }
    RequireDimensions(array, "signal", highestDimensions, expected);
    auto samples = static_cast<std::size_t>(array.shape(0));
    std::size_t channels = array.ndim() == 2 ? static_cast<std::size_t>(array.shape(1)) : 1;
    RequireSamplesByChannels(samples, channels);
    return {array, samples, channels, array.strides(0), array.ndim() == 2 ? array.strides(1) : 0};
}

// Calls work with a null pointer of the signal's sample type, to choose the type.
template <typename Work>
void WithSampleType(const py::array& array, Work work) {
    if (py::array_t<std::int16_t>::check_(array)) {
        work(static_cast<std::int16_t*>(nullptr));
    } else if (py::array_t<std::int32_t>::check_(array)) {
        work(static_cast<std::int32_t*>(nullptr));
    } else if (py::array_t<float>::check_(array)) {
        work(static_cast<float*>(nullptr));
    } else {
        work(static_cast<double*>(nullptr));
    }
}

template <typename Sample>
Sample SampleAt(const Signal& signal, std::size_t sample, std::size_t channel) {
    const char* at = static_cast<const char*>(signal.array.data()) +
                     static_cast<py::ssize_t>(sample) * signal.sampleStride +
                     static_cast<py::ssize_t>(channel) * signal.channelStride;
    Sample value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// 32-bit samples are 16-bit ones times this.
constexpr double kInt32Scale = 65536.0;

// A sample on the 16-bit scale.
template <typename Sample>
double ScaledSample(const Signal& signal, std::size_t sample, std::size_t channel) {
    double value = SampleAt<Sample>(signal, sample, channel);
    if constexpr (std::is_same_v<Sample, std::int32_t>) {
        return value / kInt32Scale;
    } else if constexpr (!std::is_integral_v<Sample>) {
        return value * kFullScale;
    }
    return value;
}

// Reads one channel of the signal on the 16-bit scale.
template <typename Sample>
SampleReader ChannelReader(const Signal& signal, std::size_t channel) {
    return [&signal, channel](std::size_t first, std::span<double> values) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            values[i] = ScaledSample<Sample>(signal, first + i, channel);
        }
    };
}

// Reads the signal mixed down to mono on the 16-bit scale, as 'kt46va encode' mixes a file: the
// mean of the channels, added in channel order.
template <typename Sample>
SampleReader MixedReader(const Signal& signal) {
    return [&signal](std::size_t first, std::span<double> values) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            double sum = 0.0;
            for (std::size_t c = 0; c < signal.channels; ++c) {
                sum += ScaledSample<Sample>(signal, first + i, c);
            }
            values[i] = sum / static_cast<double>(signal.channels);
        }
    };
}

// Throws ValueError at the first NaN or infinity, channel by channel, before any coding.
void RequireFiniteSamples(const Signal& signal) {
    bool finite = true;
    std::size_t badSample = 0;
    std::size_t badChannel = 0;
    WithSampleType(signal.array, [&](auto* type) {
        using Sample = std::remove_pointer_t<decltype(type)>;
        if constexpr (!std::is_integral_v<Sample>) {
            py::gil_scoped_release release;
            for (std::size_t c = 0; c < signal.channels && finite; ++c) {
                for (std::size_t i = 0; i < signal.samples && finite; ++i) {
                    finite = std::isfinite(SampleAt<Sample>(signal, i, c));
                    badSample = i;
                    badChannel = c;
                }
            }
        }
    });
    if (!finite) {
        throw py::value_error(
            "signal: expected finite samples, found NaN or infinity at sample " +
            std::to_string(badSample) +
            (signal.channels > 1 ? " of channel " + std::to_string(badChannel) : std::string()));
    }
}

// A value on the 16-bit scale as a 32-bit sample, rounded and limited to 32 bits.
std::int32_t RoundToInt32Sample(double value) {
    double scaled = std::nearbyint(value * kInt32Scale);
    if (std::isnan(scaled)) {
        return 0;
    }
    return static_cast<std::int32_t>(std::clamp(scaled, -2147483648.0, 2147483647.0));
}

// Writes one channel of a C-ordered array of samples x channels from values on the 16-bit scale:
// int16 rounded, floats scaled back (and not limited, so they may pass +-1).
template <typename Sample>
SampleWriter ChannelWriter(Sample* out, std::size_t channel, std::size_t channels) {
    return [out, channel, channels, next = std::size_t{0}](std::span<const double> values) mutable {
        for (double value : values) {
            Sample& sample = out[next++ * channels + channel];
            if constexpr (std::is_same_v<Sample, std::int32_t>) {
                sample = RoundToInt32Sample(value);
            } else if constexpr (std::is_integral_v<Sample>) {
                sample = audio::RoundToSample(value);
            } else {
                sample = static_cast<Sample>(value / kFullScale);
            }
        }
    };
}

// A Codec object: one codec instance whose calls never overlap, even from several threads. The
// codec's messages are taken under the same lock, as another thread may be coding meanwhile.
class Codec {
public:
    explicit Codec(py::handle level) : instance_(std::in_place, RequireLevel(level), messages_) {}

    py::bytes encode(py::handle samples) {
        py::array array = RequireArray(samples, "samples");
        if (!py::array_t<std::int16_t>::check_(array)) {
            throw py::type_error("samples: expected int16 samples, got " +
                                 std::string(py::str(array.dtype())));
        }
        RequireDimensions(array, "samples", 1, "a 1-D array");
        auto speech = py::array_t<std::int16_t, py::array::c_style>::ensure(array);
        std::size_t count = static_cast<std::size_t>(speech.size());
        RequireWholeFrames(count, kFrameSamples, "samples", "samples");
        py::bytes frames = NewBytes(count / kFrameSamples * kFrameBytes);
        std::map<std::string, std::size_t> lines;
        {
            py::gil_scoped_release release;
            std::lock_guard lock(mutex_);
            EncodeFrames(openHandle(), {speech.data(), count}, BytesData(frames));
            lines = messages_.take();
        }
        WarnOfCodecMessages(lines);
        return frames;
    }

    py::array_t<std::int16_t> decode(py::handle frames, py::handle lost) {
        FrameBytes bytes(frames);
        std::size_t frameCount = bytes.frameCount();
        py::array_t<bool> mask = RequireLostMask(lost, frameCount);
        py::array_t<std::int16_t> speech(static_cast<py::ssize_t>(frameCount * kFrameSamples));
        std::map<std::string, std::size_t> lines;
        {
            py::gil_scoped_release release;
            std::lock_guard lock(mutex_);
            DecodeFrames(openHandle(), bytes.bytes(), FlagsOf(mask), SamplesData(speech));
            lines = messages_.take();
        }
        WarnOfCodecMessages(lines);
        return speech;
    }

    py::array_t<std::int16_t> conceal(py::handle frames) {
        py::ssize_t frameCount = RequireCount(frames, "frames");
        if (frameCount < 0) {
            throw py::value_error("frames: expected a count of 0 or more, got " +
                                  std::to_string(frameCount));
        }
        // Beyond this the number of samples would not fit the size of an array.
        constexpr py::ssize_t kMostFrames = PY_SSIZE_T_MAX / kFrameSamples;
        if (frameCount > kMostFrames) {
            throw py::value_error("frames: expected at most " + std::to_string(kMostFrames) +
                                  " frames, got " + std::to_string(frameCount));
        }
        std::size_t count = static_cast<std::size_t>(frameCount);
        py::array_t<std::int16_t> speech(static_cast<py::ssize_t>(count * kFrameSamples));
        std::map<std::string, std::size_t> lines;
        {
            py::gil_scoped_release release;
            std::lock_guard lock(mutex_);
            ConcealFrames(openHandle(), count, SamplesData(speech));
            lines = messages_.take();
        }
        WarnOfCodecMessages(lines);
        return speech;
    }

    void resetEncoder() {
        py::gil_scoped_release release;
        std::lock_guard lock(mutex_);
        KT46VAX_EncodeInit(openHandle());
    }

    void resetDecoder() {
        py::gil_scoped_release release;
        std::lock_guard lock(mutex_);
        KT46VAX_DecodeInit(openHandle());
    }

    std::string level() {
        std::int32_t level = KT46VAX_LEVEL_STANDARD;
        std::lock_guard lock(mutex_);
        KT46VAX_GetEncoderLevel(openHandle(), &level);
        return KT46VAX_LevelName(level);
    }

    // Frees the instance; later calls raise ValueError. Closing again does nothing.
    void close() {
        py::gil_scoped_release release;
        std::lock_guard lock(mutex_);
        instance_.reset();
    }

private:
    // The instance's handle, with the lock held; ValueError once closed.
    KT46VAX_Handle openHandle() const {
        if (!instance_) {
            throw py::value_error("this Codec is closed");
        }
        return instance_->handle();
    }

    CodecMessages messages_;
    std::optional<CodecInstance> instance_;
    std::mutex mutex_;
};

py::bytes Encode(py::handle value, py::handle sampleRate, py::handle levelName) {
    Signal signal =
        RequireSignal(value, 2, "a 1-D array (mono) or a 2-D array (samples x channels)");
    double rate = RequireRate(sampleRate);
    std::int32_t level = RequireLevel(levelName);
    RequireFiniteSamples(signal);
    std::vector<std::uint8_t> frames;
    CodecMessages messages;
    WithSampleType(signal.array, [&](auto* type) {
        using Sample = std::remove_pointer_t<decltype(type)>;
        py::gil_scoped_release release;
        frames = EncodeSignal(MixedReader<Sample>(signal), signal.samples, rate, level, messages);
    });
    WarnOfCodecMessages(messages.take());
    return py::bytes(reinterpret_cast<const char*>(frames.data()), frames.size());
}

py::array_t<std::int16_t> Decode(py::handle frames, py::handle sampleRate, py::handle lost,
                                 py::handle concealmentName) {
    FrameBytes bytes(frames);
    double rate = RequireRate(sampleRate);
    py::array_t<bool> mask = RequireLostMask(lost, bytes.frameCount());
    std::int32_t concealment = RequireConcealment(concealmentName);
    CodecMessages messages;
    if (rate == audio::kCodecRate) {
        // The length is known, so the frames are decoded straight into the result.
        py::array_t<std::int16_t> speech(
            static_cast<py::ssize_t>(bytes.frameCount() * kFrameSamples));
        {
            py::gil_scoped_release release;
            ReceiveFrames(concealment, messages, bytes.bytes(), FlagsOf(mask),
                          SamplesData(speech));
        }
        WarnOfCodecMessages(messages.take());
        return speech;
    }
    std::vector<std::int16_t> speech;
    {
        py::gil_scoped_release release;
        DecodeSignal(bytes.bytes(), FlagsOf(mask), rate, concealment, messages,
                     [&](std::span<const double> values) {
                         std::transform(values.begin(), values.end(),
                                        std::back_inserter(speech), audio::RoundToSample);
                     });
    }
    WarnOfCodecMessages(messages.take());
    py::array_t<std::int16_t> samples(static_cast<py::ssize_t>(speech.size()));
    std::copy(speech.begin(), speech.end(), samples.mutable_data());
    return samples;
}

py::array Roundtrip(py::handle value, py::handle sampleRate, py::handle loss, py::handle burst,
                    py::handle seed, py::handle level, py::handle concealment) {
    Signal signal =
        RequireSignal(value, 2, "a 1-D array (mono) or a 2-D array (samples x channels)");
    double rate = RequireRate(sampleRate);
    double lossPercent = RequireLossPercent(loss);
    bool bursty = RequireFlag(burst, "burst");
    std::uint64_t channelSeed = SeedFrom(seed);
    RoundtripCoding coding{RequireLevel(level), RequireConcealment(concealment)};
    RequireFiniteSamples(signal);
    CodecMessages messages;
    py::array heard(
        signal.array.dtype(),
        std::vector<py::ssize_t>(signal.array.shape(), signal.array.shape() + signal.array.ndim()));
    WithSampleType(signal.array, [&](auto* type) {
        using Sample = std::remove_pointer_t<decltype(type)>;
        auto* out = static_cast<Sample*>(heard.mutable_data());
        py::gil_scoped_release release;
        for (std::size_t c = 0; c < signal.channels; ++c) {
            // Every channel goes through the same channel, losing the same frames.
            audio::FrameLoss frameLoss(lossPercent, bursty, channelSeed);
            RoundtripSignal(ChannelReader<Sample>(signal, c), signal.samples, rate, coding,
                            frameLoss, messages, ChannelWriter(out, c, signal.channels));
        }
    });
    WarnOfCodecMessages(messages.take());
    return heard;
}

// A block of samples x channels (int16, float32 or float64) of a signal read in pieces.
Signal RequireBlock(py::handle value, std::size_t channels) {
    py::array array = RequireArray(value, "block");
    if (!py::array_t<std::int16_t>::check_(array) && !py::array_t<float>::check_(array) &&
        !py::array_t<double>::check_(array)) {
        throw py::type_error("block: expected int16, float32 or float64 samples, got " +
                             std::string(py::str(array.dtype())));
    }
    if (array.ndim() != 2 || static_cast<std::size_t>(array.shape(1)) != channels) {
        throw py::value_error("block: expected samples x " + std::to_string(channels) +
                              " channels, got shape " + ShapeText(array));
    }
    Signal block{array, static_cast<std::size_t>(array.shape(0)), channels, array.strides(0),
                 array.strides(1)};
    RequireFiniteSamples(block);
    return block;
}

// The heard samples of every channel, as an array of samples x channels of the given dtype.
py::array HeardBlock(const std::vector<std::vector<double>>& heard, const py::dtype& dtype) {
    std::size_t count = heard.front().size();
    py::array block(dtype, std::vector<py::ssize_t>{static_cast<py::ssize_t>(count),
                                                    static_cast<py::ssize_t>(heard.size())});
    WithSampleType(block, [&](auto* type) {
        using Sample = std::remove_pointer_t<decltype(type)>;
        auto* out = static_cast<Sample*>(block.mutable_data());
        for (std::size_t c = 0; c < heard.size(); ++c) {
            ChannelWriter(out, c, heard.size())(heard[c]);
        }
    });
    return block;
}

// roundtrip of a signal that arrives in blocks, for the corpus tool, which reads long files in
// pieces so that its memory does not grow with them. Each block's result is what roundtrip of
// the whole signal gives for the samples heard so far, and finish() warns of the codec's lines
// of the whole signal, as roundtrip does; not part of the API.
class RoundtripBlocks {
public:
    RoundtripBlocks(py::handle sampleRate, py::handle channels, py::handle loss, py::handle burst,
                    py::handle seed, py::handle level, py::handle concealment) {
        double rate = RequireRate(sampleRate);
        RoundtripCoding coding{RequireLevel(level), RequireConcealment(concealment)};
        py::ssize_t count = RequireCount(channels, "channels");
        if (count < 1 || count > static_cast<py::ssize_t>(kMostChannels)) {
            throw py::value_error("channels: expected 1 to 256, got " + std::to_string(count));
        }
        // Every channel goes through the same channel, losing the same frames.
        audio::FrameLoss frameLoss(RequireLossPercent(loss), RequireFlag(burst, "burst"),
                                   SeedFrom(seed));
        for (py::ssize_t c = 0; c < count; ++c) {
            channels_.push_back(
                std::make_unique<RoundtripStream>(rate, coding, frameLoss, messages_));
        }
        heard_.resize(channels_.size());
    }

    py::array push(py::handle value) {
        Signal block = RequireBlock(value, channels_.size());
        WithSampleType(block.array, [&](auto* type) {
            using Sample = std::remove_pointer_t<decltype(type)>;
            py::gil_scoped_release release;
            std::vector<double> values(block.samples);
            for (std::size_t c = 0; c < channels_.size(); ++c) {
                ChannelReader<Sample>(block, c)(0, values);
                heard_[c].clear();
                channels_[c]->add(values, Keep(c));
            }
        });
        return HeardBlock(heard_, block.array.dtype());
    }

    py::array finish(const py::dtype& dtype) {
        {
            py::gil_scoped_release release;
            for (std::size_t c = 0; c < channels_.size(); ++c) {
                heard_[c].clear();
                channels_[c]->finish(Keep(c));
            }
        }
        WarnOfCodecMessages(messages_.take());
        return HeardBlock(heard_, dtype);
    }

    // Frames the channel carried and lost, the same for every channel.
    std::size_t frames() const { return channels_.front()->frames(); }
    std::size_t lostFrames() const { return channels_.front()->lostFrames(); }

private:
    SampleWriter Keep(std::size_t channel) {
        return [this, channel](std::span<const double> values) {
            heard_[channel].insert(heard_[channel].end(), values.begin(), values.end());
        };
    }

    CodecMessages messages_;
    std::vector<std::unique_ptr<RoundtripStream>> channels_;
    std::vector<std::vector<double>> heard_;
};

// encode of a mono signal that arrives in blocks, for the corpus tool; finish() warns of the
// codec's lines of the whole signal. Not part of the API.
class EncodeBlocks {
public:
    EncodeBlocks(py::handle sampleRate, py::handle level)
        : stream_(RequireRate(sampleRate), RequireLevel(level), messages_) {}

    py::bytes push(py::handle value) {
        Signal block = RequireBlock(value, 1);
        WithSampleType(block.array, [&](auto* type) {
            using Sample = std::remove_pointer_t<decltype(type)>;
            py::gil_scoped_release release;
            std::vector<double> values(block.samples);
            ChannelReader<Sample>(block, 0)(0, values);
            stream_.add(values);
        });
        return Frames();
    }

    py::bytes finish() {
        {
            py::gil_scoped_release release;
            stream_.finish();
        }
        WarnOfCodecMessages(messages_.take());
        return Frames();
    }

private:
    py::bytes Frames() {
        std::vector<std::uint8_t> frames = stream_.takeFrames();
        return py::bytes(reinterpret_cast<const char*>(frames.data()), frames.size());
    }

    CodecMessages messages_;
    EncodeStream stream_;
};

// The warning for a file that its header says is longer than it is, from libsndfile's log of it;
// None for a file that holds what its header promises.
py::object CutShortWarning(const std::string& log) {
    audio::SampleChunkSize chunk = audio::ParseSampleChunkSize(log);
    if (chunk.promised == audio::kUnknownLength || chunk.present < 0 ||
        chunk.present >= chunk.promised) {
        return py::none();
    }
    return py::str(audio::CutShort("the file", chunk.promised, chunk.present, " bytes of samples"));
}

std::string SoundFileReason(const std::string& message) {
    return audio::SoundFileReason(message.c_str());
}

std::string BrokenEndWarning(long long promised, long long decoded, const std::string& message) {
    return audio::BrokenEnd("the file", promised, decoded, audio::SoundFileReason(message.c_str()));
}

// The frames a simulated channel loses, one flag per frame, as roundtrip loses them.
py::array_t<bool> LostFrames(py::handle frames, py::handle loss, py::handle burst,
                             py::handle seed) {
    py::ssize_t count = RequireCount(frames, "frames");
    if (count < 0) {
        throw py::value_error("frames: expected a count of 0 or more, got " +
                              std::to_string(count));
    }
    double lossPercent = RequireLossPercent(loss);
    audio::FrameLoss frameLoss(lossPercent, RequireFlag(burst, "burst"), SeedFrom(seed));
    py::array_t<bool> lost(count);
    std::generate_n(lost.mutable_data(), count, [&] { return frameLoss.nextFrameLost(); });
    return lost;
}

}  // namespace

}  // namespace kt46va::python

PYBIND11_MODULE(_codec, module) {
    using namespace kt46va::python;
    // The signatures open each docstring: pybind11 would show the checked arguments as handles.
    py::options options;
    options.disable_function_signatures();
    module.doc() = "G.729 Annex A speech coding of NumPy arrays (compiled part of kt46va32).";
    module.attr("SAMPLE_RATE") = 8000;
    module.attr("FRAME_SAMPLES") = kFrameSamples;
    module.attr("FRAME_BYTES") = kFrameBytes;
    module.attr("CODEC_DELAY") = kCodecDelaySamples;
    module.attr("__version__") = KT46VA_VERSION;

    py::class_<Codec>(module, "Codec",
                      R"(One G.729 Annex A encoder and decoder, for coding a stream in pieces.

The encoder and the decoder keep their state from call to call, so coding a stream in
several pieces gives the same result as coding it at once. The encoder takes speech at
8000 samples per second, 80 samples (10 ms) per frame, and gives 10 bytes per frame.

A Codec may be shared between threads (its calls are then taken one at a time), but
threads run in parallel only with a Codec each. Its decoder conceals a lost frame as
G.729 decoders do (kt46va32.decode offers a choice of concealment).)")
        .def(py::init<py::handle>(), py::arg("level") = "standard",
             R"(__init__(self, *, level: str = "standard") -> None

Opens a codec instance whose encoder codes at the given level.

level: the encoder level: "standard" (the default, the reference searches), "high"
    (wider searches, a few times the time) or "best" (the best frames, much slower).
    Every level writes frames that any G.729 decoder plays.)")
        .def_property_readonly("level", &Codec::level, "The encoder level, by its name.")
        .def("close", &Codec::close,
             R"(close(self) -> None

Frees the codec instance now rather than when the Codec is collected; closing again does
nothing. Any other call afterwards raises ValueError. A Codec is also a context manager
that closes it: with kt46va32.Codec() as codec: ...)")
        .def("encode", &Codec::encode, py::arg("samples"),
             R"(encode(self, samples: numpy.ndarray) -> bytes

Encodes int16 speech at 8000 Hz into frames.

samples: a 1-D int16 array whose length is a multiple of 80.
Returns bytes, 10 for every 80 samples.
Raises TypeError for another dtype, ValueError for another shape or length.)")
        .def("decode", &Codec::decode, py::arg("frames"), py::arg("lost") = py::none(),
             R"(decode(self, frames: bytes, lost: numpy.ndarray | None = None) -> numpy.ndarray

Decodes frames into int16 speech at 8000 Hz.

frames: bytes-like data (bytes, bytearray, memoryview, uint8 array) of 10 bytes per frame.
lost: None, or a boolean mask with one flag per frame; a flagged frame was lost in the
    channel, so the decoder conceals it and its bytes are not read.
Returns a 1-D int16 array, 80 samples per frame.)")
        .def("conceal", &Codec::conceal, py::arg("frames") = 1,
             R"(conceal(self, frames: int = 1) -> numpy.ndarray

Decodes frames that were lost, concealing the gap.

frames: how many frames were lost in a row (0 or more).
Returns a 1-D int16 array, 80 samples per frame.)")
        .def("reset_encoder", &Codec::resetEncoder,
             "reset_encoder(self) -> None\n\n"
             "Returns the encoder to its starting state; the decoder is untouched.")
        .def("reset_decoder", &Codec::resetDecoder,
             "reset_decoder(self) -> None\n\n"
             "Returns the decoder to its starting state; the encoder is untouched.");

    module.def("encode", &Encode, py::arg("signal"), py::arg("sample_rate"),
               py::arg("level") = "standard",
               R"(encode(signal: numpy.ndarray, sample_rate: float, *, level: str = "standard") -> bytes

Encodes a whole signal into G.729 Annex A frames.

signal: int16 or int32 samples, or float32 or float64 samples from -1 to 1 (values beyond
    are limited to the 16-bit range), 1-D for mono or 2-D (samples x channels), at any
    length; a list or tuple of numbers is taken too (integers as 16-bit sample values).
    The channels are mixed down to mono, their mean, as 'kt46va encode' mixes a file.
    No samples give no frames.
sample_rate: samples per second of the signal (1000 to 768000); at another rate than
    8000 the signal is resampled to 8000 Hz with libsoxr at high quality.
level: the encoder level: "standard" (the default, the reference searches), "high"
    (wider searches, a few times the time) or "best" (the best frames, much slower).
    Every level writes frames that any G.729 decoder plays.
The speech is rounded to 16 bits and a short last frame is completed with silence, as
'kt46va encode' does. Returns bytes, 10 per frame of 10 ms.)");

    module.def(
        "decode", &Decode, py::arg("frames"), py::arg("sample_rate") = 8000,
        py::arg("lost") = py::none(), py::arg("concealment") = "standard",
        R"(decode(frames: bytes, sample_rate: float = 8000, lost: numpy.ndarray | None = None, *, concealment: str = "standard") -> numpy.ndarray

Decodes whole G.729 Annex A frames into a mono int16 signal.

frames: bytes-like data of 10 bytes per frame.
sample_rate: samples per second of the result (1000 to 768000); at another rate than
    8000 the decoded speech is resampled with libsoxr at high quality, as
    'kt46va decode --rate' does.
lost: None, or a boolean mask with one flag per frame; flagged frames are concealed.
concealment: how lost frames are concealed: "standard" (the default, as G.729
    decoders conceal them) or "enhanced" (recovers sooner after a loss). The result is
    aligned with the frames either way.
Returns a 1-D int16 array; no frames give no samples.)");

    RegisterCodecWarning(module);
    RegisterBitstreamFunctions(module);

    // For the corpus tool, which writes the loss pattern into G.192 files; not part of the API.
    module.def("_lost_frames", &LostFrames, py::arg("frames"), py::arg("loss"),
               py::arg("burst") = false, py::arg("seed") = py::none(),
               "_lost_frames(frames: int, loss: float, burst: bool = False, seed: int | None = "
               "None) -> numpy.ndarray\n\nThe loss mask roundtrip would use for frames frames.");

    // The words of 'kt46va' for files cut short, for the corpus tool; not part of the API.
    module.def("_cut_short_warning", &CutShortWarning, py::arg("log"));
    module.def("_broken_end_warning", &BrokenEndWarning, py::arg("promised"), py::arg("decoded"),
               py::arg("message"));
    module.def("_sound_file_reason", &SoundFileReason, py::arg("message"));
    py::class_<RoundtripBlocks>(module, "_RoundtripBlocks",
                                "roundtrip of a signal read in blocks (for the corpus tool).")
        .def(py::init<py::handle, py::handle, py::handle, py::handle, py::handle, py::handle,
                      py::handle>(),
             py::arg("sample_rate"), py::arg("channels"), py::arg("loss") = 0.0,
             py::arg("burst") = false, py::arg("seed") = py::none(),
             py::arg("level") = "standard", py::arg("concealment") = "standard")
        .def("push", &RoundtripBlocks::push, py::arg("block"))
        .def("finish", &RoundtripBlocks::finish, py::arg("dtype"))
        .def_property_readonly("frames", &RoundtripBlocks::frames)
        .def_property_readonly("lost_frames", &RoundtripBlocks::lostFrames);
    py::class_<EncodeBlocks>(module, "_EncodeBlocks",
                             "encode of a mono signal read in blocks (for the corpus tool).")
        .def(py::init<py::handle, py::handle>(), py::arg("sample_rate"),
             py::arg("level") = "standard")
        .def("push", &EncodeBlocks::push, py::arg("block"))
        .def("finish", &EncodeBlocks::finish);

    module.def(
        "roundtrip", &Roundtrip, py::arg("signal"), py::arg("sample_rate"), py::arg("loss") = 0.0,
        py::arg("burst") = false, py::arg("seed") = py::none(), py::arg("level") = "standard",
        py::arg("concealment") = "standard",
        R"(roundtrip(signal: numpy.ndarray, sample_rate: float, loss: float = 0.0, burst: bool = False, seed: int | None = None, *, level: str = "standard", concealment: str = "standard") -> numpy.ndarray

Returns a signal as the far end of a G.729 Annex A call hears it.

signal: int16, int32, float32 or float64 samples (floats from -1 to 1), 1-D for mono or
    2-D (samples x channels), or a list or tuple of numbers (integers as 16-bit sample
    values), as for encode; each channel is coded separately, none mixed.
sample_rate: samples per second of the signal (1000 to 768000).
loss: percentage of frames lost in the channel, 0 to 100, as 'kt46va roundtrip --loss'.
burst: lose frames in bursts (a Gilbert-Elliott channel, mean burst 3 frames) instead of
    independently, as 'kt46va roundtrip --burst'.
seed: an integer that fixes the pattern of losses (the same as 'kt46va roundtrip --seed'
    with the same loss and burst); None takes a fresh one. All channels lose the same frames.
level: the encoder level: "standard" (the default, the reference searches), "high"
    (wider searches, a few times the time) or "best" (the best frames, much slower).
    Every level writes frames that any G.729 decoder plays.
concealment: how lost frames are concealed: "standard" (the default, as G.729
    decoders conceal them) or "enhanced" (recovers sooner after a loss). The result is
    aligned with the frames either way.
The result has the shape, dtype and rate of the signal and is aligned with it: the codec
delay of 5 ms is removed (a list gives an array, int16 or float64). int16 and int32 results are rounded and limited to 16 bits; float results
are neither, so at a resampled rate they can pass -1..1 (a full-scale square wave at
44100 Hz comes back reaching +-1.10 to +-1.23, depending on its period).
A 2-D signal with more channels than samples, or more than 256 channels, is refused as
most likely channels x samples: pass signal.T.
Big-endian samples are converted; any strides are read where they lie.)");

    RegisterCaptureFunctions(module);
}
