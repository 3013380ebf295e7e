// Tests of the kt46vaenc and kt46vadec elements on their own, driven through GstHarness and
// checked against the codec used directly.
#include <gst/audio/gstaudioencoder.h>
#include <gst/check/gstharness.h>
#include <glib/gstdio.h>
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "gst_test_support.h"

using namespace kt46va_gst_test;

namespace {

constexpr const char* kRawCaps =
    "audio/x-raw, format=S16LE, rate=8000, channels=1, layout=interleaved";
constexpr const char* kCodedCaps = "audio/G729, rate=8000, channels=1";

// A harness around one element, torn down at the end of the scope.
class Harness {
public:
    Harness(const char* launch, const char* input_caps) : harness_(gst_harness_new_parse(launch)) {
        gst_harness_set_src_caps_str(harness_, input_caps);
        bus_ = gst_bus_new();
        gst_element_set_bus(harness_->element, bus_);
    }
    ~Harness() {
        gst_harness_teardown(harness_);
        gst_object_unref(bus_);
    }
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    GstHarness* get() const { return harness_; }
    // The element under test (the harness element is a bin around it); the caller unrefs it.
    GstElement* Find(const char* name) const { return gst_harness_find_element(harness_, name); }

    GstFlowReturn Push(const void* data, size_t size, GstClockTime pts, GstClockTime duration,
                       bool discont = false) {
        GstBuffer* buffer = size ? gst_buffer_new_memdup(data, size) : gst_buffer_new();
        GST_BUFFER_PTS(buffer) = pts;
        GST_BUFFER_DURATION(buffer) = duration;
        if (discont) GST_BUFFER_FLAG_SET(buffer, GST_BUFFER_FLAG_DISCONT);
        return gst_harness_push(harness_, buffer);
    }

    // Pushes samples, numbered from first_sample, in chunks of chunk samples.
    void PushSamples(const std::vector<int16_t>& samples, size_t first_sample, size_t chunk) {
        for (size_t start = 0; start < samples.size(); start += chunk) {
            const size_t count = std::min(chunk, samples.size() - start);
            ASSERT_EQ(Push(&samples[start], count * sizeof(int16_t),
                           (first_sample + start) * kSampleDuration, count * kSampleDuration),
                      GST_FLOW_OK);
        }
    }

    // Pushes frames first to end of a stream of 10-byte frames, one a buffer, each at its time.
    void PushFrames(const std::vector<uint8_t>& stream, size_t first, size_t end) {
        for (size_t n = first; n < end; ++n) {
            ASSERT_EQ(Push(&stream[n * 10], 10, n * kFrameDuration, kFrameDuration), GST_FLOW_OK);
        }
    }

    void Flush() {
        ASSERT_TRUE(gst_harness_push_event(harness_, gst_event_new_flush_start()));
        ASSERT_TRUE(gst_harness_push_event(harness_, gst_event_new_flush_stop(TRUE)));
        GstSegment segment;
        gst_segment_init(&segment, GST_FORMAT_TIME);
        ASSERT_TRUE(gst_harness_push_event(harness_, gst_event_new_segment(&segment)));
    }

    // Every buffer the element has pushed so far; the caller unrefs them.
    std::vector<GstBuffer*> PullAll() {
        std::vector<GstBuffer*> buffers;
        while (GstBuffer* buffer = gst_harness_try_pull(harness_)) buffers.push_back(buffer);
        return buffers;
    }

    // The texts of the warnings the element has posted so far.
    std::vector<std::string> Warnings() { return std::exchange(Collect().warnings, {}); }
    // The texts of the info messages the element has posted so far.
    std::vector<std::string> Infos() { return std::exchange(Collect().infos, {}); }

    bool PostedError() { return std::exchange(Collect().errors, 0) != 0; }

private:
    struct Posted {
        std::vector<std::string> warnings;
        std::vector<std::string> infos;
        size_t errors = 0;
    };

    // Takes every message off the bus, keeping those of the kinds above.
    Posted& Collect() {
        while (GstMessage* message = gst_bus_pop(bus_)) {
            GError* error = nullptr;
            gchar* debug = nullptr;
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) ++posted_.errors;
            if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING) {
                gst_message_parse_warning(message, &error, &debug);
            } else if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_INFO) {
                gst_message_parse_info(message, &error, &debug);
            }
            if (error != nullptr) {
                auto& texts = GST_MESSAGE_TYPE(message) == GST_MESSAGE_WARNING ? posted_.warnings
                                                                                : posted_.infos;
                texts.push_back(std::string(error->message) + " / " + (debug ? debug : ""));
                g_error_free(error);
            }
            g_free(debug);
            gst_message_unref(message);
        }
        return posted_;
    }

    Posted posted_;
    GstHarness* harness_;
    GstBus* bus_;
};

std::vector<uint8_t> Bytes(const std::vector<GstBuffer*>& buffers) {
    std::vector<uint8_t> bytes;
    for (GstBuffer* buffer : buffers) {
        GstMapInfo map;
        gst_buffer_map(buffer, &map, GST_MAP_READ);
        bytes.insert(bytes.end(), map.data, map.data + map.size);
        gst_buffer_unmap(buffer, &map);
    }
    return bytes;
}

std::vector<int16_t> Samples(const std::vector<GstBuffer*>& buffers) {
    std::vector<int16_t> samples;
    for (GstBuffer* buffer : buffers) AppendSamples(buffer, samples);
    return samples;
}

void Unref(std::vector<GstBuffer*>& buffers) {
    for (GstBuffer* buffer : buffers) gst_buffer_unref(buffer);
    buffers.clear();
}

std::vector<int16_t> Speech(size_t samples) {
    std::vector<int16_t> clip = kt46va_test::SpeechClip();
    clip.resize(samples);
    return clip;
}

std::string CapsOfOutput(GstHarness* harness) {
    GstCaps* caps = gst_pad_get_current_caps(harness->sinkpad);
    if (caps == nullptr) return "";
    gchar* text = gst_caps_to_string(caps);
    std::string result = text;
    g_free(text);
    gst_caps_unref(caps);
    return result;
}

// Format negotiation: each element takes one input format only.

struct CapsCase {
    const char* name;
    const char* element;
    const char* caps;
    bool accepted;
};

class Negotiation : public testing::TestWithParam<CapsCase> {};
void PrintTo(const CapsCase& c, std::ostream* out) {
    *out << c.name;
}

TEST_P(Negotiation, AcceptsOnlyItsOwnFormat) {
    const CapsCase& c = GetParam();
    Harness harness(c.element, c.caps);
    const uint8_t data[160] = {};
    const GstFlowReturn flow = harness.Push(data, sizeof data, 0, 10 * GST_MSECOND);
    if (c.accepted) {
        EXPECT_EQ(flow, GST_FLOW_OK);
        const bool encoder = std::string(c.element) == "kt46vaenc";
        GstCaps* expected = gst_caps_from_string(encoder ? kCodedCaps : kRawCaps);
        GstCaps* output = gst_pad_get_current_caps(harness.get()->sinkpad);
        ASSERT_NE(output, nullptr);
        EXPECT_TRUE(gst_caps_is_equal(output, expected)) << CapsOfOutput(harness.get());
        gst_caps_unref(output);
        gst_caps_unref(expected);
    } else {
        EXPECT_EQ(flow, GST_FLOW_NOT_NEGOTIATED);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Elements, Negotiation,
    testing::Values(
        CapsCase{"EncoderTakesNarrowbandMono", "kt46vaenc", kRawCaps, true},
        CapsCase{"EncoderRefusesWideband", "kt46vaenc",
                 "audio/x-raw, format=S16LE, rate=16000, channels=1, layout=interleaved", false},
        CapsCase{"EncoderRefusesStereo", "kt46vaenc",
                 "audio/x-raw, format=S16LE, rate=8000, channels=2, layout=interleaved", false},
        CapsCase{"EncoderRefusesBigEndian", "kt46vaenc",
                 "audio/x-raw, format=S16BE, rate=8000, channels=1, layout=interleaved", false},
        CapsCase{"EncoderRefusesFloat", "kt46vaenc",
                 "audio/x-raw, format=F32LE, rate=8000, channels=1, layout=interleaved", false},
        CapsCase{"EncoderRefusesCoded", "kt46vaenc", kCodedCaps, false},
        CapsCase{"DecoderTakesCoded", "kt46vadec", kCodedCaps, true},
        CapsCase{"DecoderRefusesOtherRate", "kt46vadec", "audio/G729, rate=16000, channels=1",
                 false},
        CapsCase{"DecoderRefusesStereo", "kt46vadec", "audio/G729, rate=8000, channels=2", false},
        CapsCase{"DecoderRefusesOtherCodec", "kt46vadec", "audio/x-alaw, rate=8000, channels=1",
                 false},
        CapsCase{"DecoderRefusesRaw", "kt46vadec", kRawCaps, false}),
    [](const testing::TestParamInfo<CapsCase>& info) { return info.param.name; });

// The encoder: frames, timestamps and durations for several buffer layouts.

struct EncodeCase {
    const char* name;
    unsigned frames_per_buffer;
    size_t input_chunk;  // samples per input buffer
    size_t input_samples;
};

class EncoderFraming : public testing::TestWithParam<EncodeCase> {};
void PrintTo(const EncodeCase& c, std::ostream* out) {
    *out << c.name;
}

TEST_P(EncoderFraming, CodesEveryFrameWithItsTimes) {
    const EncodeCase& c = GetParam();
    const std::string launch = "kt46vaenc frames-per-buffer=" + std::to_string(c.frames_per_buffer);
    Harness harness(launch.c_str(), kRawCaps);
    const std::vector<int16_t> speech = Speech(c.input_samples);
    harness.PushSamples(speech, 0, c.input_chunk);
    ASSERT_TRUE(gst_harness_push_event(harness.get(), gst_event_new_eos()));

    std::vector<GstBuffer*> output = harness.PullAll();
    const std::vector<uint8_t> expected = EncodePadded(speech);
    EXPECT_EQ(Bytes(output), expected);
    const size_t frames = expected.size() / KT46VA_FRAME_BYTES;
    ASSERT_EQ(output.size(), (frames + c.frames_per_buffer - 1) / c.frames_per_buffer);
    for (size_t n = 0; n < output.size(); ++n) {
        const size_t first_frame = n * c.frames_per_buffer;
        const size_t buffer_frames = std::min<size_t>(c.frames_per_buffer, frames - first_frame);
        EXPECT_EQ(gst_buffer_get_size(output[n]), buffer_frames * KT46VA_FRAME_BYTES) << n;
        EXPECT_EQ(GST_BUFFER_PTS(output[n]), first_frame * kFrameDuration) << n;
        EXPECT_EQ(GST_BUFFER_DURATION(output[n]), buffer_frames * kFrameDuration) << n;
    }
    Unref(output);
}

INSTANTIATE_TEST_SUITE_P(Elements, EncoderFraming,
                         testing::Values(EncodeCase{"FrameSizedInput", 1, 80, 800},
                                         EncodeCase{"UnevenInput", 1, 123, 800},
                                         EncodeCase{"PaddedLastFrame", 1, 80, 850},
                                         EncodeCase{"ThreeFramesPerBuffer", 3, 160, 800},
                                         EncodeCase{"TwoFramesPerBufferPadded", 2, 57, 850},
                                         EncodeCase{"ShortStream", 4, 1000, 30}),
                         [](const testing::TestParamInfo<EncodeCase>& info) {
                             return info.param.name;
                         });

TEST(EncoderElement, ReportsCollectionAndLookAheadAsLatency) {
    for (unsigned frames_per_buffer : {1u, 3u}) {
        const std::string launch =
            "kt46vaenc frames-per-buffer=" + std::to_string(frames_per_buffer);
        Harness harness(launch.c_str(), kRawCaps);
        const std::vector<int16_t> speech = Speech(80 * frames_per_buffer);
        harness.PushSamples(speech, 0, speech.size());
        GstClockTime min = 0, max = 0;
        GstElement* encoder = harness.Find("kt46vaenc");
        gst_audio_encoder_get_latency(GST_AUDIO_ENCODER(encoder), &min, &max);
        gst_object_unref(encoder);
        const GstClockTime expected = frames_per_buffer * kFrameDuration + 5 * GST_MSECOND;
        EXPECT_EQ(min, expected) << frames_per_buffer;
        EXPECT_EQ(max, expected) << frames_per_buffer;
        std::vector<GstBuffer*> output = harness.PullAll();
        Unref(output);
    }
}

// After a flush or a discontinuity the frames are those of a freshly opened encoder.
enum class Break { kFlush, kDiscontinuity };

class EncoderBreak : public testing::TestWithParam<Break> {};
void PrintTo(Break b, std::ostream* out) {
    *out << (b == Break::kFlush ? "Flush" : "Discontinuity");
}

TEST_P(EncoderBreak, StartsAfresh) {
    Harness harness("kt46vaenc", kRawCaps);
    const std::vector<int16_t> speech = Speech(1600);
    const std::vector<int16_t> before(speech.begin(), speech.begin() + 800);
    const std::vector<int16_t> after(speech.begin() + 800, speech.end());
    harness.PushSamples(before, 0, 160);
    std::vector<GstBuffer*> output = harness.PullAll();
    Unref(output);

    if (GetParam() == Break::kFlush) {
        harness.Flush();
        harness.PushSamples(after, 800, 160);
    } else {
        ASSERT_EQ(harness.Push(after.data(), 160 * sizeof(int16_t), 800 * kSampleDuration,
                               160 * kSampleDuration, true),
                  GST_FLOW_OK);
        const std::vector<int16_t> rest(after.begin() + 160, after.end());
        harness.PushSamples(rest, 960, 160);
    }
    output = harness.PullAll();
    const std::vector<uint8_t> fresh = EncodePadded(after);
    EXPECT_EQ(Bytes(output), fresh);
    // The check means something only if carrying the state on gives other frames.
    const std::vector<uint8_t> carried_on = EncodePadded(speech);
    EXPECT_NE(std::vector<uint8_t>(carried_on.begin() + 100, carried_on.end()), fresh);
    Unref(output);
}

INSTANTIATE_TEST_SUITE_P(Elements, EncoderBreak,
                         testing::Values(Break::kFlush, Break::kDiscontinuity),
                         [](const testing::TestParamInfo<Break>& info) {
                             return info.param == Break::kFlush ? "Flush" : "Discontinuity";
                         });

// A break in the middle of a frame: the base class completes that frame with the first samples
// after the break, so the encoder is reset before it; the frames after it keep the timestamps
// of the samples they hold.
TEST(EncoderElement, ResetsAtTheFrameThatHoldsABreak) {
    Harness harness("kt46vaenc", kRawCaps);
    const std::vector<int16_t> speech = Speech(1650);
    const std::vector<int16_t> whole_frames(speech.begin(), speech.begin() + 800);
    const std::vector<int16_t> from_break(speech.begin() + 800, speech.end());
    harness.PushSamples(std::vector<int16_t>(speech.begin(), speech.begin() + 850), 0, 170);
    constexpr GstClockTime kResumed = GST_SECOND;
    ASSERT_EQ(
        harness.Push(&speech[850], 800 * sizeof(int16_t), kResumed, 800 * kSampleDuration, true),
        GST_FLOW_OK);
    ASSERT_TRUE(gst_harness_push_event(harness.get(), gst_event_new_eos()));

    std::vector<GstBuffer*> output = harness.PullAll();
    std::vector<uint8_t> expected = EncodePadded(whole_frames);
    const std::vector<uint8_t> fresh = EncodePadded(from_break);
    expected.insert(expected.end(), fresh.begin(), fresh.end());
    EXPECT_EQ(Bytes(output), expected);
    ASSERT_EQ(output.size(), 21u);
    for (size_t n = 0; n < output.size(); ++n) {
        // Frame 10 holds the last 50 samples before the break and the first 30 after it.
        const GstClockTime pts =
            n <= 10 ? n * kFrameDuration : kResumed + (30 + (n - 11) * 80) * kSampleDuration;
        EXPECT_EQ(GST_BUFFER_PTS(output[n]), pts) << n;
        EXPECT_EQ(GST_BUFFER_DURATION(output[n]), kFrameDuration) << n;
    }
    Unref(output);
}

// The decoder: buffer layouts, each between good frames.

struct LayoutCase {
    const char* name;
    size_t bytes;
    size_t duration_frames;  // 0: the buffer carries no duration
    size_t decoded;          // frames of the stream decoded from it
    size_t concealed;        // frames concealed after them
    bool warns;
};

class DecoderLayout : public testing::TestWithParam<LayoutCase> {};
void PrintTo(const LayoutCase& c, std::ostream* out) {
    *out << c.name;
}

TEST_P(DecoderLayout, DecodesConcealsAndWarns) {
    const LayoutCase& c = GetParam();
    Harness harness("kt46vadec", kCodedCaps);
    const std::vector<uint8_t> stream = EncodePadded(Speech(1600));
    constexpr size_t kLead = 3, kTail = 2;

    std::vector<const uint8_t*> reference;
    size_t frame = 0;
    GstClockTime pts = 0;
    for (size_t n = 0; n < kLead; ++n, ++frame, pts += kFrameDuration) {
        ASSERT_EQ(harness.Push(&stream[frame * 10], 10, pts, kFrameDuration), GST_FLOW_OK);
        reference.push_back(&stream[frame * 10]);
    }
    std::vector<uint8_t> odd(stream.begin() + frame * 10, stream.begin() + frame * 10 + c.bytes);
    const GstClockTime duration =
        c.duration_frames ? c.duration_frames * kFrameDuration : GST_CLOCK_TIME_NONE;
    ASSERT_EQ(harness.Push(odd.data(), odd.size(), pts, duration), GST_FLOW_OK);
    for (size_t n = 0; n < c.decoded; ++n) reference.push_back(&stream[(frame + n) * 10]);
    for (size_t n = 0; n < c.concealed; ++n) reference.push_back(nullptr);
    frame += std::max(c.decoded + c.concealed, c.duration_frames);
    pts += (c.decoded + c.concealed) * kFrameDuration;
    for (size_t n = 0; n < kTail; ++n, ++frame, pts += kFrameDuration) {
        ASSERT_EQ(harness.Push(&stream[frame * 10], 10, pts, kFrameDuration), GST_FLOW_OK);
        reference.push_back(&stream[frame * 10]);
    }

    std::vector<GstBuffer*> output = harness.PullAll();
    EXPECT_EQ(Samples(output), DecodeFrames(reference));
    ASSERT_EQ(output.size(), kLead + 1 + kTail);
    GstClockTime expected_pts = 0;
    for (GstBuffer* buffer : output) {
        const GstClockTime length = gst_buffer_get_size(buffer) / sizeof(int16_t) * kSampleDuration;
        EXPECT_EQ(GST_BUFFER_PTS(buffer), expected_pts);
        EXPECT_EQ(GST_BUFFER_DURATION(buffer), length);
        expected_pts += length;
    }
    const std::vector<std::string> warnings = harness.Warnings();
    if (c.warns) {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find(
                      std::string("a buffer of ").append(std::to_string(c.bytes)).append(" bytes")),
                  std::string::npos)
            << warnings[0];
    } else {
        EXPECT_TRUE(warnings.empty());
    }
    EXPECT_FALSE(harness.PostedError());
    Unref(output);
}

INSTANTIATE_TEST_SUITE_P(Elements, DecoderLayout,
                         testing::Values(LayoutCase{"OneFrame", 10, 1, 1, 0, false},
                                         LayoutCase{"ThreeFrames", 30, 3, 3, 0, false},
                                         LayoutCase{"TwoFramesAndComfortNoise", 22, 3, 2, 1, false},
                                         LayoutCase{"ComfortNoiseAlone", 2, 1, 0, 1, false},
                                         LayoutCase{"SevenBytes", 7, 2, 0, 2, true},
                                         LayoutCase{"TwentyFiveBytes", 25, 3, 0, 3, true},
                                         LayoutCase{"DamagedWithoutDuration", 13, 0, 0, 2, true},
                                         LayoutCase{"OneByte", 1, 1, 0, 1, true}),
                         [](const testing::TestParamInfo<LayoutCase>& info) {
                             return info.param.name;
                         });

// A gap is concealed with plc on and silent with it off; either way the output has no hole.
class DecoderGap : public testing::TestWithParam<bool> {};

TEST_P(DecoderGap, FillsTheGap) {
    const bool plc = GetParam();
    Harness harness(plc ? "kt46vadec plc=true" : "kt46vadec plc=false", kCodedCaps);
    const std::vector<uint8_t> stream = EncodePadded(Speech(800));
    constexpr size_t kGapFrames = 3;
    harness.PushFrames(stream, 0, 3);
    ASSERT_TRUE(gst_harness_push_event(
        harness.get(), gst_event_new_gap(3 * kFrameDuration, kGapFrames * kFrameDuration)));
    harness.PushFrames(stream, 6, 8);

    std::vector<GstBuffer*> output = harness.PullAll();
    ASSERT_EQ(output.size(), 6u);
    GstBuffer* gap = output[3];
    EXPECT_EQ(GST_BUFFER_PTS(gap), 3 * kFrameDuration);
    EXPECT_EQ(GST_BUFFER_DURATION(gap), kGapFrames * kFrameDuration);
    EXPECT_EQ(gst_buffer_get_size(gap), kGapFrames * KT46VA_FRAME_SAMPLES * sizeof(int16_t));

    std::vector<const uint8_t*> reference = {&stream[0], &stream[10], &stream[20]};
    if (plc) reference.insert(reference.end(), kGapFrames, nullptr);
    reference.insert(reference.end(), {&stream[60], &stream[70]});
    std::vector<int16_t> expected = DecodeFrames(reference);
    if (!plc) {
        expected.insert(expected.begin() + 3 * KT46VA_FRAME_SAMPLES,
                        kGapFrames * KT46VA_FRAME_SAMPLES, 0);
    }
    EXPECT_EQ(Samples(output), expected);
    // Filling a gap with silence leaves the property as the user set it.
    GstElement* decoder = harness.Find("kt46vadec");
    gboolean plc_after = !plc;
    g_object_get(decoder, "plc", &plc_after, nullptr);
    gst_object_unref(decoder);
    EXPECT_EQ(plc_after != FALSE, plc);
    Unref(output);
}

INSTANTIATE_TEST_SUITE_P(Elements, DecoderGap, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& info) {
                             return info.param ? "ConcealmentOn" : "ConcealmentOff";
                         });

// Gaps told by GAP events or by empty buffers with a duration, repeated and overlapping: each
// stretch of time is filled once, concealed with plc on and silent with it off, and the output
// runs on without a hole or an overlap. A gap that does not last a whole number of frames, or a
// buffer that comes off the 10 ms grid, fills the nearest whole number of frames (half a frame
// rounds up), as the tool's timeline counts the frames of a gap; a buffer off the grid keeps its
// own time.
struct Step {
    enum Kind { kFrame, kGapEvent, kEmptyBuffer } kind;
    size_t first;       // frame number where it starts; kNoTime: an empty buffer without one
    size_t frames = 1;  // how many whole frames it lasts; 0 and not longer: no duration
    GstClockTimeDiff late = 0;    // added to its timestamp
    GstClockTimeDiff longer = 0;  // added to its duration
};
constexpr size_t kNoTime = SIZE_MAX;
constexpr int kFilled = -1;
constexpr GstClockTimeDiff kHalfFrame = 5 * GST_MSECOND;

struct SpanCase {
    const char* name;
    std::vector<Step> steps;
    std::vector<int> output;  // the frame decoded into each 10 ms of output, or kFilled
};

// Runs of good frames, numbered first to last, each late by the same time.
std::vector<Step> Frames(size_t first, size_t last, GstClockTimeDiff late = 0) {
    std::vector<Step> steps;
    for (size_t n = first; n <= last; ++n) steps.push_back({Step::kFrame, n, 1, late});
    return steps;
}

std::vector<Step> Join(std::initializer_list<std::vector<Step>> parts) {
    std::vector<Step> steps;
    for (const std::vector<Step>& part : parts) steps.insert(steps.end(), part.begin(), part.end());
    return steps;
}

class DecoderGapSpans : public testing::TestWithParam<std::tuple<SpanCase, bool>> {};
void PrintTo(const SpanCase& c, std::ostream* out) {
    *out << c.name;
}

TEST_P(DecoderGapSpans, FillsEachSpanOnce) {
    const auto& [c, plc] = GetParam();
    Harness harness(plc ? "kt46vadec plc=true" : "kt46vadec plc=false", kCodedCaps);
    const std::vector<uint8_t> stream = EncodePadded(Speech(800));
    std::vector<GstClockTime> frame_pts(stream.size() / KT46VA_FRAME_BYTES, GST_CLOCK_TIME_NONE);
    for (const Step& step : c.steps) {
        const GstClockTime pts =
            step.first == kNoTime ? GST_CLOCK_TIME_NONE : step.first * kFrameDuration + step.late;
        const GstClockTime duration = step.frames || step.longer
                                          ? step.frames * kFrameDuration + step.longer
                                          : GST_CLOCK_TIME_NONE;
        if (step.kind == Step::kFrame) {
            frame_pts[step.first] = pts;
            ASSERT_EQ(harness.Push(&stream[step.first * 10], 10, pts, duration), GST_FLOW_OK);
        } else if (step.kind == Step::kEmptyBuffer) {
            ASSERT_EQ(harness.Push(nullptr, 0, pts, duration), GST_FLOW_OK);
        } else {
            ASSERT_TRUE(gst_harness_push_event(harness.get(), gst_event_new_gap(pts, duration)));
        }
    }

    kt46va_test::OpenCodec codec;
    std::vector<int16_t> expected;
    for (int frame : c.output) {
        int16_t out[KT46VA_FRAME_SAMPLES] = {0};
        int32_t count = 0;
        if (frame != kFilled) {
            KT46VA_SpeechDecode(codec.get(), &stream[frame * 10], out, &count);
        } else if (plc) {
            KT46VA_SpeechDecode(codec.get(), nullptr, out, &count);
        }
        expected.insert(expected.end(), out, out + KT46VA_FRAME_SAMPLES);
    }
    std::vector<GstBuffer*> output = harness.PullAll();
    EXPECT_EQ(Samples(output), expected);
    // A buffer of decoded frames keeps the time of its frame, and a filled one starts where the
    // output before it ended; on the grid, both are where the output has reached.
    GstClockTime end = 0;
    size_t slot = 0;
    for (GstBuffer* buffer : output) {
        const size_t slots = gst_buffer_get_size(buffer) / (KT46VA_FRAME_SAMPLES * sizeof(int16_t));
        ASSERT_LT(slot, c.output.size());
        const int frame = c.output[slot];
        EXPECT_EQ(GST_BUFFER_PTS(buffer), frame == kFilled ? end : frame_pts[frame]) << slot;
        EXPECT_EQ(GST_BUFFER_DURATION(buffer), slots * kFrameDuration) << slot;
        end = GST_BUFFER_PTS(buffer) + GST_BUFFER_DURATION(buffer);
        slot += slots;
    }
    EXPECT_EQ(slot, c.output.size());
    EXPECT_TRUE(harness.Warnings().empty());
    EXPECT_FALSE(harness.PostedError());
    Unref(output);
}

const SpanCase kSpanCases[] = {
    {"EmptyBuffer",
     Join({Frames(0, 2), {{Step::kEmptyBuffer, 3, 2}}, Frames(5, 6)}),
     {0, 1, 2, kFilled, kFilled, 5, 6}},
    {"EmptyBufferWithoutTimestamp",
     Join({Frames(0, 2), {{Step::kEmptyBuffer, kNoTime, 2}}, Frames(5, 6)}),
     {0, 1, 2, kFilled, kFilled, 5, 6}},
    {"EmptyBufferWithoutDuration",
     Join({Frames(0, 2), {{Step::kEmptyBuffer, 3, 0}}, Frames(3, 4)}),
     {0, 1, 2, 3, 4}},
    {"GapEventTwice",
     Join({Frames(0, 2), {{Step::kGapEvent, 3, 2}, {Step::kGapEvent, 3, 2}}, Frames(5, 6)}),
     {0, 1, 2, kFilled, kFilled, 5, 6}},
    {"EmptyBufferThenGapEvent",
     Join({Frames(0, 2), {{Step::kEmptyBuffer, 3, 2}, {Step::kGapEvent, 3, 2}}, Frames(5, 6)}),
     {0, 1, 2, kFilled, kFilled, 5, 6}},
    {"OverlappingGapEvents",
     Join({Frames(0, 2), {{Step::kGapEvent, 3, 2}, {Step::kGapEvent, 4, 2}}, Frames(6, 7)}),
     {0, 1, 2, kFilled, kFilled, kFilled, 6, 7}},
    {"GapEventInsideAnother",
     Join({Frames(0, 2), {{Step::kGapEvent, 3, 3}, {Step::kGapEvent, 4, 1}}, Frames(6, 7)}),
     {0, 1, 2, kFilled, kFilled, kFilled, 6, 7}},
    {"GapEventOverDecodedFrames",
     Join({Frames(0, 4), {{Step::kGapEvent, 2, 2}, {Step::kEmptyBuffer, 3, 2}}, Frames(5, 6)}),
     {0, 1, 2, 3, 4, 5, 6}},
    // A sender that suppresses silence sends nothing until speech returns: no gap is told, and
    // the time up to the next buffer's timestamp is filled as a gap.
    {"SilenceLeftOutBySender", Join({Frames(0, 2), Frames(6, 7)}),
     {0, 1, 2, kFilled, kFilled, kFilled, 6, 7}},
    {"SilenceLeftOutAfterAGap",
     Join({Frames(0, 2), {{Step::kGapEvent, 3, 1}}, Frames(6, 7)}),
     {0, 1, 2, kFilled, kFilled, kFilled, 6, 7}},
    // Gaps just short of, at and just past half a frame, alone and after whole frames; a gap
    // that rounds up to a frame ends the stream, as a frame after it would have its own time
    // filled up to it.
    {"GapEventJustShortOfHalfAFrame",
     Join({Frames(0, 2), {{Step::kGapEvent, 3, 0, 0, kHalfFrame - 1}}, Frames(3, 4)}),
     {0, 1, 2, 3, 4}},
    {"GapEventOfHalfAFrame",
     Join({Frames(0, 2), {{Step::kGapEvent, 3, 0, 0, kHalfFrame}}}),
     {0, 1, 2, kFilled}},
    {"GapEventJustPastHalfAFrame",
     Join({Frames(0, 2), {{Step::kGapEvent, 3, 0, 0, kHalfFrame + 1}}}),
     {0, 1, 2, kFilled}},
    {"EmptyBufferOfTwoFramesAndJustShortOfAHalf",
     Join({Frames(0, 2), {{Step::kEmptyBuffer, 3, 2, 0, kHalfFrame - 1}}, Frames(5, 6)}),
     {0, 1, 2, kFilled, kFilled, 5, 6}},
    {"EmptyBufferOfTwoFramesAndAHalf",
     Join({Frames(0, 2), {{Step::kEmptyBuffer, 3, 2, 0, kHalfFrame}}}),
     {0, 1, 2, kFilled, kFilled, kFilled}},
    {"EmptyBufferOfTwoFramesAndJustPastAHalf",
     Join({Frames(0, 2), {{Step::kEmptyBuffer, 3, 2, 0, kHalfFrame + 1}}}),
     {0, 1, 2, kFilled, kFilled, kFilled}},
    // Buffers that start later than the output has reached, by less than half a frame (nothing
    // is filled), by half a frame, and by two frames and a little more than half.
    {"FramesJustShortOfHalfAFrameLate",
     Join({Frames(0, 2), Frames(3, 4, kHalfFrame - 1)}),
     {0, 1, 2, 3, 4}},
    {"FramesHalfAFrameLate",
     Join({Frames(0, 2), Frames(3, 4, kHalfFrame)}),
     {0, 1, 2, kFilled, 3, 4}},
    {"SilenceLeftOutForTwoFramesAndJustPastAHalf",
     Join({Frames(0, 2), Frames(5, 6, kHalfFrame + 1)}),
     {0, 1, 2, kFilled, kFilled, kFilled, 5, 6}},
    // A loss as rtpjitterbuffer tells it: its times, taken from the packets' arrival, lie a
    // little off the frames, here a microsecond early.
    {"LossToldSlightlyEarly",
     Join({Frames(0, 2), {{Step::kGapEvent, 3, 1, -1000}}, Frames(4, 5, -1000)}),
     {0, 1, 2, kFilled, 4, 5}},
};

INSTANTIATE_TEST_SUITE_P(Elements, DecoderGapSpans,
                         testing::Combine(testing::ValuesIn(kSpanCases), testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<SpanCase, bool>>& info) {
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) ? "ConcealmentOn" : "ConcealmentOff");
                         });

// Whole frames are all decoded, even beyond the bound that limits how much a gap or damaged
// buffer may fill.
TEST(DecoderElement, DecodesEveryFrameOfALongBuffer) {
    Harness harness("kt46vadec", kCodedCaps);
    const std::vector<uint8_t> clip = EncodePadded(kt46va_test::SpeechClip());
    constexpr size_t kFrames = 7000;  // 70 s, more than the minute a fill is bounded by
    std::vector<uint8_t> stream;
    std::vector<const uint8_t*> reference;
    while (stream.size() < kFrames * KT46VA_FRAME_BYTES) {
        const size_t take = std::min(clip.size(), kFrames * KT46VA_FRAME_BYTES - stream.size());
        stream.insert(stream.end(), clip.begin(), clip.begin() + take);
    }
    for (size_t n = 0; n < kFrames; ++n) reference.push_back(&stream[n * KT46VA_FRAME_BYTES]);
    ASSERT_EQ(harness.Push(stream.data(), stream.size(), 0, kFrames * kFrameDuration), GST_FLOW_OK);
    std::vector<GstBuffer*> output = harness.PullAll();
    ASSERT_EQ(output.size(), 1u);
    EXPECT_EQ(GST_BUFFER_DURATION(output[0]), kFrames * kFrameDuration);
    EXPECT_EQ(Samples(output), DecodeFrames(reference));
    Unref(output);
}

TEST(DecoderElement, StartsAfreshAfterFlush) {
    Harness harness("kt46vadec", kCodedCaps);
    const std::vector<uint8_t> stream = EncodePadded(Speech(800));
    harness.PushFrames(stream, 0, 5);
    std::vector<GstBuffer*> output = harness.PullAll();
    Unref(output);
    harness.Flush();
    harness.PushFrames(stream, 5, 10);
    output = harness.PullAll();
    EXPECT_EQ(Samples(output),
              DecodeFrames({&stream[50], &stream[60], &stream[70], &stream[80], &stream[90]}));
    Unref(output);
}

// A flush starts the times anew: a gap over times covered before it is filled after it.
TEST(DecoderElement, FillsAGapOverTimesCoveredBeforeAFlush) {
    Harness harness("kt46vadec plc=true", kCodedCaps);
    const std::vector<uint8_t> stream = EncodePadded(Speech(800));
    harness.PushFrames(stream, 0, 5);
    std::vector<GstBuffer*> output = harness.PullAll();
    Unref(output);
    harness.Flush();
    ASSERT_TRUE(gst_harness_push_event(harness.get(), gst_event_new_gap(0, 2 * kFrameDuration)));
    harness.PushFrames(stream, 2, 4);
    output = harness.PullAll();
    EXPECT_EQ(Samples(output), DecodeFrames({nullptr, nullptr, &stream[20], &stream[30]}));
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(GST_BUFFER_PTS(output[0]), 0u);
    Unref(output);
}

// The codec's own message lines: on the bus, never on standard output.

// Frames whose lowest line spectral frequency lies below its bound: the decoder warns of it.
std::vector<uint8_t> WarningFrames(size_t count) {
    const uint8_t edge[KT46VA_FRAME_BYTES] = {0x00, 0x88, 0x00, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> frames;
    for (size_t n = 0; n < count; ++n) frames.insert(frames.end(), edge, edge + sizeof edge);
    return frames;
}

std::vector<const uint8_t*> FramesOf(const std::vector<uint8_t>& stream) {
    std::vector<const uint8_t*> frames;
    for (size_t at = 0; at < stream.size(); at += KT46VA_FRAME_BYTES) frames.push_back(&stream[at]);
    return frames;
}

void CountMessage(void* context, const char* message) {
    if (std::string(message) == "warning LSP Low \n") ++*static_cast<size_t*>(context);
}

// How often the decoder reports the line for the frames, as the companion library tells it.
size_t LowWarnings(const std::vector<uint8_t>& stream) {
    size_t count = 0;
    KT46VAX_Handle codec = nullptr;
    EXPECT_EQ(KT46VAX_CodecOpen(&codec, KT46VAX_LEVEL_STANDARD, CountMessage, &count), CODEC_OK);
    int16_t out[KT46VA_FRAME_SAMPLES];
    int32_t samples = 0;
    for (const uint8_t* frame : FramesOf(stream)) KT46VAX_SpeechDecode(codec, frame, out, &samples);
    KT46VAX_CodecClose(codec);
    return count;
}

TEST(DecoderElement, PostsTheCodecsLinesOnTheBusOncePerKindWithTheirTotal) {
    Harness harness("kt46vadec", kCodedCaps);
    const std::vector<uint8_t> stream = WarningFrames(40);
    const size_t lines = LowWarnings(stream);
    ASSERT_GE(lines, 2u) << "these frames no longer reach the bound, so the test shows nothing";
    testing::internal::CaptureStdout();
    harness.PushFrames(stream, 0, 40);
    ASSERT_TRUE(gst_harness_push_event(harness.get(), gst_event_new_eos()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

    std::vector<GstBuffer*> output = harness.PullAll();
    EXPECT_EQ(Samples(output), DecodeFrames(FramesOf(stream)));
    const std::vector<std::string> warnings = harness.Warnings();
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find("codec: warning LSP Low"), std::string::npos) << warnings[0];
    const std::vector<std::string> infos = harness.Infos();
    ASSERT_EQ(infos.size(), 1u);
    EXPECT_NE(infos[0].find("'warning LSP Low' " + std::to_string(lines) + " times"),
              std::string::npos)
        << infos[0];
    Unref(output);
}

// Waits for the end of a pipeline's stream; false on an error or after ten seconds.
bool RunToEnd(GstElement* pipeline) {
    GstBus* bus = gst_element_get_bus(pipeline);
    GstMessage* message = gst_bus_timed_pop_filtered(
        bus, 10 * GST_SECOND, (GstMessageType)(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    const bool ended = message != nullptr && GST_MESSAGE_TYPE(message) == GST_MESSAGE_EOS;
    if (message) gst_message_unref(message);
    gst_object_unref(bus);
    return ended;
}

// Pushes bytes into the appsrc named "source" of a playing pipeline, chunk by chunk, and ends
// its stream.
void PushThroughAppSource(GstElement* pipeline, const std::vector<uint8_t>& bytes, size_t chunk,
                          GstClockTime chunk_duration) {
    GstElement* source = gst_bin_get_by_name(GST_BIN(pipeline), "source");
    ASSERT_NE(source, nullptr);
    for (size_t at = 0, n = 0; at < bytes.size(); at += chunk, ++n) {
        GstBuffer* buffer = gst_buffer_new_memdup(&bytes[at], std::min(chunk, bytes.size() - at));
        GST_BUFFER_PTS(buffer) = n * chunk_duration;
        GST_BUFFER_DURATION(buffer) = chunk_duration;
        GstFlowReturn flow = GST_FLOW_OK;
        g_signal_emit_by_name(source, "push-buffer", buffer, &flow);
        gst_buffer_unref(buffer);
        ASSERT_EQ(flow, GST_FLOW_OK);
    }
    GstFlowReturn flow = GST_FLOW_OK;
    g_signal_emit_by_name(source, "end-of-stream", &flow);
    gst_object_unref(source);
}

std::vector<uint8_t> LittleEndianBytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes;
    for (int16_t sample : samples) {
        bytes.push_back((uint8_t)(sample & 0xFF));
        bytes.push_back((uint8_t)((uint16_t)sample >> 8));
    }
    return bytes;
}

// appsrc ! kt46vadec ! fdsink fd=1: the codec's lines must not land inside the audio.
TEST(DecoderElement, WritesOnlyTheSamplesToStandardOutput) {
    const std::vector<uint8_t> stream = WarningFrames(5);
    ASSERT_GE(LowWarnings(stream), 1u);
    GstElement* pipeline = gst_parse_launch(
        "appsrc name=source format=time caps=\"audio/G729, rate=8000, channels=1\" ! kt46vadec "
        "! fdsink fd=1",
        nullptr);
    ASSERT_NE(pipeline, nullptr);
    testing::internal::CaptureStdout();
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    PushThroughAppSource(pipeline, stream, KT46VA_FRAME_BYTES, kFrameDuration);
    const bool ended = RunToEnd(pipeline);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    const std::string written = testing::internal::GetCapturedStdout();
    gst_object_unref(pipeline);
    ASSERT_TRUE(ended);
    const std::vector<uint8_t> expected = LittleEndianBytes(DecodeFrames(FramesOf(stream)));
    EXPECT_EQ(std::vector<uint8_t>(written.begin(), written.end()), expected);
}

// Encoder levels: each level's frames are those of the companion library at that level, and a
// change while playing applies from the next frame.

std::vector<uint8_t> EncodeAtLevels(const std::vector<int16_t>& samples,
                                    const std::vector<int32_t>& frame_levels) {
    KT46VAX_Handle codec = nullptr;
    EXPECT_EQ(KT46VAX_CodecOpen(&codec, KT46VAX_LEVEL_STANDARD, nullptr, nullptr), CODEC_OK);
    std::vector<uint8_t> frames(frame_levels.size() * KT46VA_FRAME_BYTES);
    for (size_t n = 0; n < frame_levels.size(); ++n) {
        int32_t bytes = 0;
        KT46VAX_SetEncoderLevel(codec, frame_levels[n]);
        KT46VAX_SpeechEncode(codec, &samples[n * KT46VA_FRAME_SAMPLES], &frames[n * 10], &bytes);
    }
    KT46VAX_CodecClose(codec);
    return frames;
}

class EncoderLevel : public testing::TestWithParam<int32_t> {};

TEST_P(EncoderLevel, CodesAtTheLevelChosen) {
    const int32_t level = GetParam();
    const std::string launch = std::string("kt46vaenc level=") + KT46VAX_LevelName(level);
    Harness harness(launch.c_str(), kRawCaps);
    const std::vector<int16_t> speech = Speech(1600);
    harness.PushSamples(speech, 0, 160);
    std::vector<GstBuffer*> output = harness.PullAll();
    EXPECT_EQ(Bytes(output), EncodeAtLevels(speech, std::vector<int32_t>(20, level)));
    Unref(output);
}

INSTANTIATE_TEST_SUITE_P(Elements, EncoderLevel,
                         testing::Values(KT46VAX_LEVEL_STANDARD, KT46VAX_LEVEL_HIGH,
                                         KT46VAX_LEVEL_BEST),
                         [](const testing::TestParamInfo<int32_t>& info) {
                             return std::string(KT46VAX_LevelName(info.param));
                         });

TEST(EncoderElement, ChangesItsLevelWhilePlayingFromTheNextFrame) {
    Harness harness("kt46vaenc", kRawCaps);
    const std::vector<int16_t> speech = Speech(1600);
    harness.PushSamples(std::vector<int16_t>(speech.begin(), speech.begin() + 800), 0, 80);
    GstElement* encoder = harness.Find("kt46vaenc");
    gst_util_set_object_arg(G_OBJECT(encoder), "level", "best");
    gst_object_unref(encoder);
    harness.PushSamples(std::vector<int16_t>(speech.begin() + 800, speech.end()), 800, 80);
    std::vector<int32_t> levels(10, KT46VAX_LEVEL_STANDARD);
    levels.resize(20, KT46VAX_LEVEL_BEST);
    std::vector<GstBuffer*> output = harness.PullAll();
    EXPECT_EQ(Bytes(output), EncodeAtLevels(speech, levels));
    Unref(output);
}

// Concealments: the decoder's output is the receiver's, every frame comes out at the end of
// the stream and on time, and the latency counts what the concealment holds back.

class DecoderConcealment : public testing::TestWithParam<int32_t> {
protected:
    std::string Launch(const char* more = "") const {
        return std::string("kt46vadec concealment=") + KT46VAX_ConcealmentName(GetParam()) + more;
    }
};

TEST_P(DecoderConcealment, ReportsTheLatencyItAdds) {
    Harness harness(Launch().c_str(), kCodedCaps);
    const std::vector<uint8_t> stream = EncodePadded(Speech(160));
    harness.PushFrames(stream, 0, 2);
    EXPECT_EQ(gst_harness_query_latency(harness.get()),
              GetParam() == KT46VAX_CONCEALMENT_ENHANCED ? kFrameDuration : 0);
}

// Lost frames told by a gap, and a discontinuity that the times show to be none (as a
// depayloader marks the packet after a loss): the receiver keeps its state through both.
TEST_P(DecoderConcealment, GivesEveryFrameOnTimeThroughLossesToTheEnd) {
    Harness harness(Launch(" plc=true").c_str(), kCodedCaps);
    const std::vector<uint8_t> stream = EncodePadded(Speech(1600));
    harness.PushFrames(stream, 0, 4);
    ASSERT_TRUE(gst_harness_push_event(harness.get(),
                                       gst_event_new_gap(4 * kFrameDuration, 2 * kFrameDuration)));
    ASSERT_EQ(harness.Push(&stream[60], 10, 6 * kFrameDuration, kFrameDuration, true), GST_FLOW_OK);
    harness.PushFrames(stream, 7, 10);
    ASSERT_TRUE(gst_harness_push_event(harness.get(), gst_event_new_eos()));

    std::vector<const uint8_t*> frames = FramesOf(stream);
    frames.resize(10);
    frames[4] = frames[5] = nullptr;
    std::vector<GstBuffer*> output = harness.PullAll();
    EXPECT_EQ(Samples(output), ReceiveFrames(frames, GetParam()));
    GstClockTime end = 0;
    for (GstBuffer* buffer : output) {
        EXPECT_EQ(GST_BUFFER_PTS(buffer), end);
        end += GST_BUFFER_DURATION(buffer);
    }
    EXPECT_EQ(end, 10 * kFrameDuration);
    Unref(output);
}

// With plc off a gap is silence, in its place in time, whatever the receiver holds back.
TEST_P(DecoderConcealment, SilencesAGapWithConcealmentOffInItsPlace) {
    Harness harness(Launch(" plc=false").c_str(), kCodedCaps);
    const std::vector<uint8_t> stream = EncodePadded(Speech(800));
    harness.PushFrames(stream, 0, 3);
    ASSERT_TRUE(gst_harness_push_event(harness.get(),
                                       gst_event_new_gap(3 * kFrameDuration, 2 * kFrameDuration)));
    harness.PushFrames(stream, 5, 8);
    ASSERT_TRUE(gst_harness_push_event(harness.get(), gst_event_new_eos()));

    std::vector<GstBuffer*> output = harness.PullAll();
    const std::vector<int16_t> samples = Samples(output);
    ASSERT_EQ(samples.size(), 8u * KT46VA_FRAME_SAMPLES);
    const std::vector<const uint8_t*> frames = FramesOf(stream);
    const std::vector<int16_t> before = ReceiveFrames({frames.begin(), frames.begin() + 3},
                                                      GetParam());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), samples.begin()));
    EXPECT_TRUE(std::all_of(samples.begin() + 3 * KT46VA_FRAME_SAMPLES,
                            samples.begin() + 5 * KT46VA_FRAME_SAMPLES,
                            [](int16_t sample) { return sample == 0; }));
    EXPECT_FALSE(std::all_of(samples.begin() + 5 * KT46VA_FRAME_SAMPLES, samples.end(),
                             [](int16_t sample) { return sample == 0; }));
    Unref(output);
}

// A flush drops what the receiver holds back: the frames after it are a new stream.
TEST_P(DecoderConcealment, StartsAfreshAfterFlush) {
    Harness harness(Launch().c_str(), kCodedCaps);
    const std::vector<uint8_t> stream = EncodePadded(Speech(800));
    harness.PushFrames(stream, 0, 5);
    std::vector<GstBuffer*> output = harness.PullAll();
    Unref(output);
    harness.Flush();
    harness.PushFrames(stream, 5, 10);
    ASSERT_TRUE(gst_harness_push_event(harness.get(), gst_event_new_eos()));
    output = harness.PullAll();
    const std::vector<const uint8_t*> frames = FramesOf(stream);
    EXPECT_EQ(Samples(output),
              ReceiveFrames({frames.begin() + 5, frames.end()}, GetParam()));
    ASSERT_FALSE(output.empty());
    EXPECT_EQ(GST_BUFFER_PTS(output[0]), 5 * kFrameDuration);
    Unref(output);
}

INSTANTIATE_TEST_SUITE_P(Elements, DecoderConcealment,
                         testing::Values(KT46VAX_CONCEALMENT_STANDARD,
                                         KT46VAX_CONCEALMENT_ENHANCED),
                         [](const testing::TestParamInfo<int32_t>& info) {
                             return std::string(KT46VAX_ConcealmentName(info.param));
                         });

// A byte stream, as filesrc reads a .g729 file: cut into frames whatever its buffers' sizes.

struct ByteStreamCase {
    const char* name;
    size_t chunk;      // bytes in each buffer
    size_t left_over;  // bytes of a partial frame at the end
};

class DecoderByteStream : public testing::TestWithParam<ByteStreamCase> {};
void PrintTo(const ByteStreamCase& c, std::ostream* out) {
    *out << c.name;
}

TEST_P(DecoderByteStream, DecodesTheWholeFramesOnTime) {
    const ByteStreamCase& c = GetParam();
    Harness harness("kt46vadec", kCodedCaps);
    std::vector<uint8_t> stream = EncodePadded(Speech(8000));
    const size_t frame_count = stream.size() / KT46VA_FRAME_BYTES;
    stream.insert(stream.end(), stream.begin(), stream.begin() + c.left_over);
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_BYTES);
    ASSERT_TRUE(gst_harness_push_event(harness.get(), gst_event_new_segment(&segment)));
    for (size_t at = 0; at < stream.size(); at += c.chunk) {
        const size_t size = std::min(c.chunk, stream.size() - at);
        ASSERT_EQ(harness.Push(&stream[at], size, GST_CLOCK_TIME_NONE, GST_CLOCK_TIME_NONE),
                  GST_FLOW_OK);
    }
    ASSERT_TRUE(gst_harness_push_event(harness.get(), gst_event_new_eos()));

    std::vector<const uint8_t*> frames = FramesOf(stream);
    frames.resize(frame_count);
    std::vector<GstBuffer*> output = harness.PullAll();
    EXPECT_EQ(Samples(output), DecodeFrames(frames));
    GstClockTime end = 0;
    for (GstBuffer* buffer : output) {
        EXPECT_EQ(GST_BUFFER_PTS(buffer), end);
        end += GST_BUFFER_DURATION(buffer);
    }
    EXPECT_EQ(end, frame_count * kFrameDuration);
    const std::vector<std::string> warnings = harness.Warnings();
    if (c.left_over == 0) {
        EXPECT_TRUE(warnings.empty());
    } else {
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_NE(warnings[0].find("its last " + std::to_string(c.left_over) + " bytes"),
                  std::string::npos)
            << warnings[0];
    }
    EXPECT_FALSE(harness.PostedError());
    Unref(output);
}

INSTANTIATE_TEST_SUITE_P(Elements, DecoderByteStream,
                         testing::Values(ByteStreamCase{"FileReaderBlocks", 4096, 0},
                                         ByteStreamCase{"SevenBytesAtATime", 7, 0},
                                         ByteStreamCase{"OneByteAtATime", 1, 0},
                                         ByteStreamCase{"EndingInsideAFrame", 4096, 6},
                                         ByteStreamCase{"AllAtOnceEndingInsideAFrame", 1 << 20,
                                                        3}),
                         [](const testing::TestParamInfo<ByteStreamCase>& info) {
                             return info.param.name;
                         });

std::vector<uint8_t> ReadFile(const std::string& path) {
    gchar* contents = nullptr;
    gsize length = 0;
    if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return {};
    std::vector<uint8_t> bytes(contents, contents + length);
    g_free(contents);
    return bytes;
}

// Runs a pipeline whose description holds IN and OUT for two files in a fresh folder; returns
// what it wrote to OUT.
std::vector<uint8_t> RunOnFiles(std::string description, const std::vector<uint8_t>& input,
                                const char* input_name) {
    gchar* folder = g_dir_make_tmp("kt46va-gst-XXXXXX", nullptr);
    const std::string in = std::string(folder) + "/" + input_name;
    const std::string out = std::string(folder) + "/out";
    g_file_set_contents(in.c_str(), (const gchar*)input.data(), (gssize)input.size(), nullptr);
    description.replace(description.find("IN"), 2, in);
    description.replace(description.find("OUT"), 3, out);
    GstElement* pipeline = gst_parse_launch(description.c_str(), nullptr);
    std::vector<uint8_t> written;
    if (pipeline != nullptr) {
        gst_element_set_state(pipeline, GST_STATE_PLAYING);
        const bool ended = RunToEnd(pipeline);
        gst_element_set_state(pipeline, GST_STATE_NULL);
        gst_object_unref(pipeline);
        if (ended) written = ReadFile(out);
    }
    g_remove(in.c_str());
    g_remove(out.c_str());
    g_rmdir(folder);
    g_free(folder);
    return written;
}

TEST(DecoderElement, DecodesAG729FileFromFilesrc) {
    const std::vector<uint8_t> stream = EncodePadded(Speech(4000));
    const std::vector<uint8_t> expected = LittleEndianBytes(DecodeFrames(FramesOf(stream)));
    EXPECT_EQ(RunOnFiles("filesrc location=IN ! audio/G729, rate=8000, channels=1 ! kt46vadec ! "
                         "filesink location=OUT",
                         stream, "talk.g729"),
              expected);
}

// Plain frames have no signature: decodebin finds them by the name .g729.
TEST(DecoderElement, DecodebinFindsAG729FileByItsName) {
    const std::vector<uint8_t> stream = EncodePadded(Speech(4000));
    const std::vector<uint8_t> expected = LittleEndianBytes(DecodeFrames(FramesOf(stream)));
    EXPECT_EQ(RunOnFiles("filesrc location=IN ! decodebin ! filesink location=OUT", stream,
                         "talk.g729"),
              expected);
}

// What filesink writes from the encoder is a .g729 file, frames back to back.
TEST(EncoderElement, WritesAG729FileThroughFilesink) {
    const std::vector<int16_t> speech = Speech(4037);
    GstElement* pipeline = nullptr;
    gchar* folder = g_dir_make_tmp("kt46va-gst-XXXXXX", nullptr);
    const std::string out = std::string(folder) + "/talk.g729";
    const std::string description =
        std::string("appsrc name=source format=time caps=\"") + kRawCaps +
        "\" ! kt46vaenc ! filesink location=" + out;
    pipeline = gst_parse_launch(description.c_str(), nullptr);
    ASSERT_NE(pipeline, nullptr);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    PushThroughAppSource(pipeline, LittleEndianBytes(speech), 320, 20 * GST_MSECOND);
    const bool ended = RunToEnd(pipeline);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    const std::vector<uint8_t> written = ReadFile(out);
    g_remove(out.c_str());
    g_rmdir(folder);
    g_free(folder);
    ASSERT_TRUE(ended);
    EXPECT_EQ(written, EncodePadded(speech));
}

}  // namespace

int main(int argc, char** argv) {
    return RunTests(argc, argv);
}
