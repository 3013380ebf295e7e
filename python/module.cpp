// The kt46va32 Python module: G.729 Annex A coding of NumPy arrays. This file checks what Python
// passes in, turns it into plain buffers and back; signal_chain.cpp does the work, with the
// interpreter lock released so that threads with separate codecs run in parallel.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cmath>
#include <cstdint>
#include <mutex>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "audio/pcm.h"
#include "capture_bindings.h"
#include "signal_chain.h"

namespace py = pybind11;

namespace kt46va::python {

namespace {

// Rates a signal may have; beyond them resampling would make a signal tiny or enormous.
constexpr double kLowestRate = 1000.0;
constexpr double kHighestRate = 768000.0;

std::string TypeName(py::handle value) {
    return Py_TYPE(value.ptr())->tp_name;
}

std::string ShapeText(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        text += (axis > 0 ? ", " : "") + std::to_string(array.shape(axis));
    }
    return text + (array.ndim() == 1 ? ",)" : ")");
}

py::array RequireArray(py::handle value, const char* name) {
    if (!py::isinstance<py::array>(value)) {
        throw py::type_error(std::string(name) + ": expected a NumPy array, got " +
                             TypeName(value));
    }
    return py::reinterpret_borrow<py::array>(value);
}

void RequireDimensions(const py::array& array, const char* name, py::ssize_t highest,
                       const char* expected) {
    if (array.ndim() < 1 || array.ndim() > highest) {
        throw py::value_error(std::string(name) + ": expected " + expected + ", got an array of " +
                              std::to_string(array.ndim()) + " dimensions, shape " +
                              ShapeText(array));
    }
}

// unit is the size of one frame in what count measures (samples or bytes).
void RequireWholeFrames(std::size_t count, std::size_t unit, const char* name, const char* what) {
    std::size_t rest = count % unit;
    if (rest != 0) {
        throw py::value_error(
            std::string(name) + ": expected a multiple of " + std::to_string(unit) + " " + what +
            " (whole frames), got " + std::to_string(count) + "; the last " + std::to_string(rest) +
            ", from offset " + std::to_string(count - rest) + ", do not fill a frame");
    }
}

double RequireRate(py::handle value) {
    double rate = PyFloat_AsDouble(value.ptr());
    if (rate == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();
        throw py::type_error("sample_rate: expected a number of samples per second, got " +
                             TypeName(value));
    }
    if (!(rate >= kLowestRate && rate <= kHighestRate)) {
        throw py::value_error("sample_rate: expected 1000 to 768000 samples per second, got " +
                              std::string(py::str(value)));
    }
    return rate;
}

// The frames as contiguous single bytes: bytes, bytearray, memoryview, a uint8 array and so on.
py::buffer_info RequireFrameBytes(py::handle frames) {
    if (!PyObject_CheckBuffer(frames.ptr())) {
        throw py::type_error(
            "frames: expected bytes-like data (bytes, bytearray, memoryview), got " +
            TypeName(frames));
    }
    py::buffer_info info = py::reinterpret_borrow<py::buffer>(frames).request();
    if (info.itemsize != 1 || info.ndim != 1 || info.strides[0] != 1) {
        throw py::type_error("frames: expected contiguous single bytes, got items of " +
                             std::to_string(info.itemsize) + " bytes in " +
                             std::to_string(info.ndim) + " dimensions");
    }
    RequireWholeFrames(static_cast<std::size_t>(info.size), kFrameBytes, "frames", "bytes");
    return info;
}

// An empty mask when lost is None; otherwise one flag per frame.
py::array_t<bool> RequireLostMask(py::handle lost, std::size_t frameCount) {
    if (lost.is_none()) {
        return py::array_t<bool>(0);
    }
    py::array mask = py::module_::import("numpy").attr("asarray")(lost);
    if (!py::array_t<bool>::check_(mask)) {
        throw py::type_error("lost: expected a boolean mask with one flag per frame, got " +
                             std::string(py::str(mask.dtype())) + " values");
    }
    if (mask.ndim() != 1 || static_cast<std::size_t>(mask.size()) != frameCount) {
        throw py::value_error("lost: expected one flag per frame, shape (" +
                              std::to_string(frameCount) + ",), got shape " + ShapeText(mask));
    }
    return py::array_t<bool, py::array::c_style>::ensure(mask);
}

std::span<const bool> FlagsOf(const py::array_t<bool>& mask) {
    return {mask.data(), static_cast<std::size_t>(mask.size())};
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

py::bytes NewBytes(std::size_t size) {
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(size));
    if (bytes == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::bytes>(bytes);
}

std::span<std::uint8_t> BytesData(py::bytes& bytes) {
    return {reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes.ptr())),
            static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()))};
}

std::span<std::int16_t> SamplesData(py::array_t<std::int16_t>& samples) {
    return {samples.mutable_data(), static_cast<std::size_t>(samples.size())};
}

// A signal of int16, float32 or float64 samples, one column per channel, in C order.
struct Signal {
    py::array array;
    std::size_t samples;
    std::size_t channels;
};

Signal RequireSignal(py::handle value, py::ssize_t highestDimensions, const char* expected) {
    py::array array = RequireArray(value, "signal");
    if (!py::array_t<std::int16_t>::check_(array) && !py::array_t<float>::check_(array) &&
        !py::array_t<double>::check_(array)) {
        throw py::type_error("signal: expected int16, float32 or float64 samples, got " +
                             std::string(py::str(array.dtype())));
    }
    RequireDimensions(array, "signal", highestDimensions, expected);
    array = py::array::ensure(array, py::array::c_style);
    std::size_t channels = array.ndim() == 2 ? static_cast<std::size_t>(array.shape(1)) : 1;
    return {array, static_cast<std::size_t>(array.shape(0)), channels};
}

// Calls work with a typed pointer to the signal's samples, whatever their type.
template <typename Work>
void WithSamples(const py::array& array, Work work) {
    if (py::array_t<std::int16_t>::check_(array)) {
        work(static_cast<const std::int16_t*>(array.data()));
    } else if (py::array_t<float>::check_(array)) {
        work(static_cast<const float*>(array.data()));
    } else {
        work(static_cast<const double*>(array.data()));
    }
}

template <typename Work>
void WithMutableSamples(py::array& array, Work work) {
    WithSamples(array, [&](auto* samples) {
        using Sample = std::remove_const_t<std::remove_pointer_t<decltype(samples)>>;
        work(static_cast<Sample*>(array.mutable_data()));
    });
}

// One channel on the 16-bit scale. Returns false, with badSample set, at a NaN or infinity.
template <typename Sample>
bool ScaleChannel(const Sample* samples, const Signal& signal, std::size_t channel,
                  std::vector<double>& scaled, std::size_t& badSample) {
    scaled.resize(signal.samples);
    for (std::size_t i = 0; i < signal.samples; ++i) {
        double value = samples[i * signal.channels + channel];
        if constexpr (!std::is_integral_v<Sample>) {
            if (!std::isfinite(value)) {
                badSample = i;
                return false;
            }
            value *= kFullScale;
        }
        scaled[i] = value;
    }
    return true;
}

// All channels on the 16-bit scale; throws ValueError at the first NaN or infinity.
std::vector<std::vector<double>> ScaleSignal(const Signal& signal) {
    std::vector<std::vector<double>> channels(signal.channels);
    bool finite = true;
    std::size_t badSample = 0;
    std::size_t badChannel = 0;
    {
        py::gil_scoped_release release;
        WithSamples(signal.array, [&](const auto* samples) {
            for (std::size_t c = 0; c < signal.channels && finite; ++c) {
                finite = ScaleChannel(samples, signal, c, channels[c], badSample);
                badChannel = c;
            }
        });
    }
    if (!finite) {
        throw py::value_error(
            "signal: expected finite samples, found NaN or infinity at sample " +
            std::to_string(badSample) +
            (signal.channels > 1 ? " of channel " + std::to_string(badChannel) : std::string()));
    }
    return channels;
}

template <typename Sample>
void StoreChannel(const std::vector<double>& heard, std::size_t channel, std::size_t channels,
                  Sample* out) {
    for (std::size_t i = 0; i < heard.size(); ++i) {
        if constexpr (std::is_integral_v<Sample>) {
            out[i * channels + channel] = audio::RoundToSample(heard[i]);
        } else {
            out[i * channels + channel] = static_cast<Sample>(heard[i] / kFullScale);
        }
    }
}

py::array_t<std::int16_t> RoundedSamples(const std::vector<double>& values) {
    py::array_t<std::int16_t> samples(static_cast<py::ssize_t>(values.size()));
    std::int16_t* out = samples.mutable_data();
    for (std::size_t i = 0; i < values.size(); ++i) {
        out[i] = audio::RoundToSample(values[i]);
    }
    return samples;
}

// A Codec object: one codec instance whose calls never overlap, even from several threads.
class Codec {
public:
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
        {
            py::gil_scoped_release release;
            std::lock_guard lock(mutex_);
            EncodeFrames(instance_.handle(), {speech.data(), count}, BytesData(frames));
        }
        return frames;
    }

    py::array_t<std::int16_t> decode(py::handle frames, py::handle lost) {
        py::buffer_info bytes = RequireFrameBytes(frames);
        std::size_t frameCount = static_cast<std::size_t>(bytes.size) / kFrameBytes;
        py::array_t<bool> mask = RequireLostMask(lost, frameCount);
        py::array_t<std::int16_t> speech(static_cast<py::ssize_t>(frameCount * kFrameSamples));
        {
            py::gil_scoped_release release;
            std::lock_guard lock(mutex_);
            DecodeFrames(instance_.handle(),
                         {static_cast<const std::uint8_t*>(bytes.ptr), frameCount * kFrameBytes},
                         FlagsOf(mask), SamplesData(speech));
        }
        return speech;
    }

    py::array_t<std::int16_t> conceal(py::ssize_t frameCount) {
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
        {
            py::gil_scoped_release release;
            std::lock_guard lock(mutex_);
            ConcealFrames(instance_.handle(), count, SamplesData(speech));
        }
        return speech;
    }

    void resetEncoder() {
        py::gil_scoped_release release;
        std::lock_guard lock(mutex_);
        KT46VA_EncodeInit(instance_.handle());
    }

    void resetDecoder() {
        py::gil_scoped_release release;
        std::lock_guard lock(mutex_);
        KT46VA_DecodeInit(instance_.handle());
    }

private:
    CodecInstance instance_;
    std::mutex mutex_;
};

py::bytes Encode(py::handle value, py::handle sampleRate) {
    Signal signal = RequireSignal(value, 1, "a 1-D array (mono)");
    double rate = RequireRate(sampleRate);
    std::vector<std::vector<double>> scaled = ScaleSignal(signal);
    std::vector<std::uint8_t> frames;
    {
        py::gil_scoped_release release;
        frames = EncodeSignal(scaled[0], rate);
    }
    return py::bytes(reinterpret_cast<const char*>(frames.data()), frames.size());
}

py::array_t<std::int16_t> Decode(py::handle frames, py::handle sampleRate, py::handle lost) {
    py::buffer_info bytes = RequireFrameBytes(frames);
    double rate = RequireRate(sampleRate);
    std::size_t frameCount = static_cast<std::size_t>(bytes.size) / kFrameBytes;
    py::array_t<bool> mask = RequireLostMask(lost, frameCount);
    std::vector<double> speech;
    {
        py::gil_scoped_release release;
        speech =
            DecodeSignal({static_cast<const std::uint8_t*>(bytes.ptr), frameCount * kFrameBytes},
                         FlagsOf(mask), rate);
    }
    return RoundedSamples(speech);
}

py::array Roundtrip(py::handle value, py::handle sampleRate, double lossPercent, bool burst,
                    py::handle seed) {
    Signal signal =
        RequireSignal(value, 2, "a 1-D array (mono) or a 2-D array (samples x channels)");
    double rate = RequireRate(sampleRate);
    if (!(lossPercent >= 0.0 && lossPercent <= 100.0)) {
        throw py::value_error("loss: expected a percentage of lost frames from 0 to 100, got " +
                              std::string(py::str(py::float_(lossPercent))));
    }
    std::uint64_t channelSeed = SeedFrom(seed);
    std::vector<std::vector<double>> scaled = ScaleSignal(signal);
    py::array heard(
        signal.array.dtype(),
        std::vector<py::ssize_t>(signal.array.shape(), signal.array.shape() + signal.array.ndim()));
    WithMutableSamples(heard, [&](auto* out) {
        py::gil_scoped_release release;
        for (std::size_t c = 0; c < signal.channels; ++c) {
            // Every channel goes through the same channel, losing the same frames.
            audio::FrameLoss loss(lossPercent, burst, channelSeed);
            StoreChannel(RoundtripSignal(scaled[c], rate, loss), c, signal.channels, out);
        }
    });
    return heard;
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

    py::class_<Codec>(module, "Codec",
                      R"(One G.729 Annex A encoder and decoder, for coding a stream in pieces.

The encoder and the decoder keep their state from call to call, so coding a stream in
several pieces gives the same result as coding it at once. The encoder takes speech at
8000 samples per second, 80 samples (10 ms) per frame, and gives 10 bytes per frame.

A Codec may be shared between threads (its calls are then taken one at a time), but
threads run in parallel only with a Codec each.)")
        .def(py::init<>(), "__init__(self) -> None\n\nOpens a codec instance.")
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
               R"(encode(signal: numpy.ndarray, sample_rate: float) -> bytes

Encodes a whole mono signal into G.729 Annex A frames.

signal: a 1-D array of int16 samples, or of float32 or float64 samples from -1 to 1
    (values beyond are limited to the 16-bit range), at any length.
sample_rate: samples per second of the signal (1000 to 768000); at another rate than
    8000 the signal is resampled to 8000 Hz with libsoxr at high quality.
The speech is rounded to 16 bits and a short last frame is completed with silence, as
'kt46va encode' does. Returns bytes, 10 per frame of 10 ms.)");

    module.def(
        "decode", &Decode, py::arg("frames"), py::arg("sample_rate") = 8000,
        py::arg("lost") = py::none(),
        R"(decode(frames: bytes, sample_rate: float = 8000, lost: numpy.ndarray | None = None) -> numpy.ndarray

Decodes whole G.729 Annex A frames into a mono int16 signal.

frames: bytes-like data of 10 bytes per frame.
sample_rate: samples per second of the result (1000 to 768000); at another rate than
    8000 the decoded speech is resampled with libsoxr at high quality, as
    'kt46va decode --rate' does.
lost: None, or a boolean mask with one flag per frame; flagged frames are concealed.
Returns a 1-D int16 array.)");

    module.def(
        "roundtrip", &Roundtrip, py::arg("signal"), py::arg("sample_rate"), py::arg("loss") = 0.0,
        py::arg("burst") = false, py::arg("seed") = py::none(),
        R"(roundtrip(signal: numpy.ndarray, sample_rate: float, loss: float = 0.0, burst: bool = False, seed: int | None = None) -> numpy.ndarray

Returns a signal as the far end of a G.729 Annex A call hears it.

signal: int16, float32 or float64 samples (floats from -1 to 1), 1-D for mono or 2-D
    (samples x channels); each channel is coded separately.
sample_rate: samples per second of the signal (1000 to 768000).
loss: percentage of frames lost in the channel, 0 to 100, as 'kt46va roundtrip --loss'.
burst: lose frames in bursts (a Gilbert-Elliott channel, mean burst 3 frames) instead of
    independently, as 'kt46va roundtrip --burst'.
seed: an integer that fixes the pattern of losses (the same as 'kt46va roundtrip --seed'
    with the same loss and burst); None takes a fresh one. All channels lose the same frames.
The result has the shape, dtype and rate of the signal and is aligned with it: the codec
delay of 5 ms is removed. int16 results are rounded; float results are not.)");

    RegisterCaptureFunctions(module);
}
