// The receiver of the companion library: the standard concealment is the reference decoder,
// and the enhanced one follows its rules slot by slot. Those rules are written out a second
// time here, from whole-stream decodes (ExpectedEnhanced), and every stream is checked
// against them: speech with gaps of every kind, and frames no encoder makes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crafted_frames.h"
#include "extended/receiver.h"
#include "kt46va32.h"
#include "kt46va32ext.h"
#include "test_support.h"

namespace {

using kt46va_test::DecodeWithLosses;
using Samples = std::vector<int16_t>;
using Frames = std::vector<uint8_t>;
using Losses = std::vector<bool>;

constexpr int kFrame = KT46VA_FRAME_SAMPLES;
constexpr size_t kHandBackFrame = 17;

const Frames& ClipFrames() {
    static const Frames frames = [] {
        kt46va_test::OpenCodec encoder;
        return kt46va_test::EncodeAll(encoder.get(), kt46va_test::SpeechClip());
    }();
    return frames;
}

size_t FrameCount(const Frames& frames) { return frames.size() / KT46VA_FRAME_BYTES; }

// One slot's samples out of a stream's.
Samples Slot(const Samples& samples, size_t slot) {
    return Samples(samples.begin() + slot * kFrame, samples.begin() + (slot + 1) * kFrame);
}

// A receiver, closed at the end of the scope.
class OpenReceiver {
public:
    explicit OpenReceiver(int32_t concealment, KT46VAX_MessageHandler handler = nullptr,
                          void* context = nullptr) {
        EXPECT_EQ(KT46VAX_ReceiverOpen(&handle_, concealment, handler, context), CODEC_OK);
    }
    ~OpenReceiver() { KT46VAX_ReceiverClose(handle_); }
    OpenReceiver(const OpenReceiver&) = delete;
    OpenReceiver& operator=(const OpenReceiver&) = delete;
    KT46VAX_ReceiverHandle get() const { return handle_; }

private:
    KT46VAX_ReceiverHandle handle_ = nullptr;
};

// Pushes the frames (the lost ones as null) and flushes until nothing is held; appends the
// samples given out, and the count of every call to counts when it is given.
Samples Receive(KT46VAX_ReceiverHandle receiver, const Frames& frames, const Losses& lost,
                std::vector<int32_t>* counts = nullptr) {
    Samples output;
    int16_t speech[kFrame];
    int32_t count = -1;
    for (size_t slot = 0; slot < lost.size(); ++slot) {
        const uint8_t* frame = lost[slot] ? nullptr : &frames[slot * KT46VA_FRAME_BYTES];
        EXPECT_EQ(KT46VAX_ReceiverPush(receiver, frame, speech, &count), CODEC_OK);
        output.insert(output.end(), speech, speech + count);
        if (counts != nullptr) counts->push_back(count);
    }
    do {
        EXPECT_EQ(KT46VAX_ReceiverFlush(receiver, speech, &count), CODEC_OK);
        output.insert(output.end(), speech, speech + count);
        if (counts != nullptr) counts->push_back(count);
    } while (count != 0);
    return output;
}

Samples ReceiveFresh(int32_t concealment, const Frames& frames, const Losses& lost) {
    OpenReceiver receiver(concealment);
    return Receive(receiver.get(), frames, lost);
}

enum class Source { kReference, kShadow, kCrossfade };

// The crossfade frame: sample i weighs the reference by (i + 1) / 80, rounded to the nearest,
// halves away from zero.
Samples Crossfaded(const Samples& shadow, const Samples& reference) {
    Samples out(kFrame);
    for (int i = 0; i < kFrame; ++i) {
        out[i] = (int16_t)std::lround((shadow[i] * (79.0 - i) + reference[i] * (i + 1.0)) / 80.0);
    }
    return out;
}

struct Expected {
    Samples samples;
    std::vector<Source> sources;  // where each slot comes from
};

// The enhanced concealment from two whole-stream decodes: the reference decoder's, and the
// shadow's, which decodes each slot from its frame, or from the next frame when its own is
// lost and the next arrived, or conceals it.
Expected ExpectedEnhanced(const Frames& frames, const Losses& lost) {
    const Samples reference = DecodeWithLosses(frames, lost);
    kt46va_test::OpenCodec shadowDecoder;
    Samples shadow;
    for (size_t slot = 0; slot < lost.size(); ++slot) {
        const uint8_t* frame = nullptr;
        if (!lost[slot]) {
            frame = &frames[slot * KT46VA_FRAME_BYTES];
        } else if (slot + 1 < lost.size() && !lost[slot + 1]) {
            frame = &frames[(slot + 1) * KT46VA_FRAME_BYTES];
        }
        int16_t out[kFrame];
        int32_t count = 0;
        KT46VA_SpeechDecode(shadowDecoder.get(), frame, out, &count);
        shadow.insert(shadow.end(), out, out + kFrame);
    }
    Expected expected;
    bool inGap = false;
    size_t received = 0;
    for (size_t slot = 0; slot < lost.size(); ++slot) {
        const Samples fromReference = Slot(reference, slot), fromShadow = Slot(shadow, slot);
        Source source = Source::kReference;
        if (lost[slot]) {
            inGap = true;
            received = 0;
            source = Source::kShadow;
        } else if (inGap) {
            ++received;
            if (fromShadow == fromReference) {
                inGap = false;
            } else if (received == kHandBackFrame) {
                inGap = false;
                source = Source::kCrossfade;
            } else {
                source = Source::kShadow;
            }
        }
        const Samples out = source == Source::kReference ? fromReference
                            : source == Source::kShadow  ? fromShadow
                                                         : Crossfaded(fromShadow, fromReference);
        expected.samples.insert(expected.samples.end(), out.begin(), out.end());
        expected.sources.push_back(source);
    }
    return expected;
}

Losses LostSlots(size_t count, const std::vector<std::pair<size_t, size_t>>& gaps) {
    Losses lost(count, false);
    for (const auto& [first, length] : gaps) {
        for (size_t slot = first; slot < first + length && slot < count; ++slot) lost[slot] = true;
    }
    return lost;
}

Losses RandomLosses(size_t count, double rate, unsigned seed) {
    std::mt19937 random(seed);
    Losses lost(count);
    for (size_t slot = 0; slot < count; ++slot) lost[slot] = random() < rate * 4294967296.0;
    return lost;
}

// Frames no encoder makes: random bytes, and one frame over and over.
Frames RandomBytes(size_t count) {
    std::mt19937 random(29);
    Frames frames(count * KT46VA_FRAME_BYTES);
    for (uint8_t& byte : frames) byte = (uint8_t)random();
    return frames;
}

Frames Repeated(const Frames& frame, size_t count) {
    Frames frames;
    for (size_t n = 0; n < count; ++n) frames.insert(frames.end(), frame.begin(), frame.end());
    return frames;
}

// The clip with runaway frames (the largest pitch gain at the shortest delay) in its middle,
// which drive the decoder's signal to its limit.
Frames ClipWithRunaway() {
    Frames frames = ClipFrames();
    const Frames runaway = kt46va_test::RunawayPitchFrame();
    for (size_t slot = 300; slot < 500; ++slot)
        std::copy(runaway.begin(), runaway.end(), frames.begin() + slot * KT46VA_FRAME_BYTES);
    return frames;
}

Frames ClipCopy() { return ClipFrames(); }

struct StreamCase {
    const char* name;
    Frames (*frames)();
    Losses (*lost)(size_t count);
};

const StreamCase kStreamCases[] = {
    {"NothingLost", ClipCopy, [](size_t n) { return Losses(n, false); }},
    {"GapAtTheStart", ClipCopy, [](size_t n) { return LostSlots(n, {{0, 5}}); }},
    {"OneLostFrame", ClipCopy, [](size_t n) { return LostSlots(n, {{120, 1}}); }},
    {"GapsOfTwoThreeAndSix", ClipCopy,
     [](size_t n) { return LostSlots(n, {{150, 2}, {250, 3}, {350, 6}}); }},
    {"GapsOfTwentyAndSixty", ClipCopy,
     [](size_t n) { return LostSlots(n, {{200, 20}, {500, 60}}); }},
    {"GapRightAfterAnother", ClipCopy,
     [](size_t n) { return LostSlots(n, {{100, 1}, {102, 2}, {105, 1}}); }},
    {"LossDuringTheHandBack", ClipCopy,
     [](size_t n) { return LostSlots(n, {{200, 2}, {210, 1}, {226, 1}}); }},
    {"EveryOtherFrameLost", ClipCopy,
     [](size_t n) {
         Losses lost(n, false);
         for (size_t slot = 400; slot < 440; slot += 2) lost[slot] = true;
         return lost;
     }},
    {"EndsInsideAGap", ClipCopy, [](size_t n) { return LostSlots(n, {{n - 4, 4}}); }},
    {"EndsWithOneLostFrame", ClipCopy, [](size_t n) { return LostSlots(n, {{n - 1, 1}}); }},
    {"EverythingLost", ClipCopy, [](size_t n) { return Losses(n, true); }},
    {"TenPercentAtRandom", ClipCopy, [](size_t n) { return RandomLosses(n, 0.10, 7); }},
    {"RandomBytes", [] { return RandomBytes(400); },
     [](size_t n) { return RandomLosses(n, 0.10, 8); }},
    {"AllOnes", [] { return Repeated(Frames(KT46VA_FRAME_BYTES, 0xFF), 300); },
     [](size_t n) { return LostSlots(n, {{0, 1}, {50, 3}, {120, 1}}); }},
    // The runaway frames reach the shadow first from a lost slot (slot 299) and twice.
    {"SignalLimitAfterAGap", ClipWithRunaway,
     [](size_t n) { return LostSlots(n, {{299, 1}, {400, 2}, {499, 1}}); }},
};

class ReceiverStreams : public testing::TestWithParam<StreamCase> {};

TEST_P(ReceiverStreams, StandardIsTheReferenceDecoder) {
    const Frames frames = GetParam().frames();
    const Losses lost = GetParam().lost(FrameCount(frames));
    EXPECT_EQ(ReceiveFresh(KT46VAX_CONCEALMENT_STANDARD, frames, lost),
              DecodeWithLosses(frames, lost));
}

TEST_P(ReceiverStreams, EnhancedFollowsItsRulesSlotBySlot) {
    const Frames frames = GetParam().frames();
    const Losses lost = GetParam().lost(FrameCount(frames));
    const Expected expected = ExpectedEnhanced(frames, lost);
    const Samples received = ReceiveFresh(KT46VAX_CONCEALMENT_ENHANCED, frames, lost);
    ASSERT_EQ(received.size(), expected.samples.size());
    for (size_t slot = 0; slot < lost.size(); ++slot) {
        ASSERT_EQ(Slot(received, slot), Slot(expected.samples, slot))
            << "slot " << slot << ", expected from source " << (int)expected.sources[slot];
    }
}

INSTANTIATE_TEST_SUITE_P(Receiver, ReceiverStreams, testing::ValuesIn(kStreamCases),
                         [](const testing::TestParamInfo<StreamCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(Receiver, NothingLostGivesTheReferenceDecoderOneFrameLater) {
    const Frames& frames = ClipFrames();
    const Losses none(FrameCount(frames), false);
    const Samples reference = DecodeWithLosses(frames, none);
    std::vector<int32_t> counts;
    OpenReceiver enhanced(KT46VAX_CONCEALMENT_ENHANCED);
    EXPECT_EQ(Receive(enhanced.get(), frames, none, &counts), reference);
    // Nothing after the first frame, then a slot a call, the last one from the flush.
    ASSERT_EQ(counts.size(), none.size() + 2);
    EXPECT_EQ(counts.front(), 0);
    for (size_t call = 1; call + 1 < counts.size(); ++call) ASSERT_EQ(counts[call], kFrame);
    EXPECT_EQ(counts.back(), 0);

    counts.clear();
    OpenReceiver standard(KT46VAX_CONCEALMENT_STANDARD);
    EXPECT_EQ(Receive(standard.get(), frames, none, &counts), reference);
    ASSERT_EQ(counts.size(), none.size() + 1);
    EXPECT_EQ(counts.back(), 0);
}

TEST(Receiver, DelayIsOneFrameForTheEnhancedConcealmentOnly) {
    OpenReceiver standard(KT46VAX_CONCEALMENT_STANDARD), enhanced(KT46VAX_CONCEALMENT_ENHANCED);
    EXPECT_EQ(KT46VAX_ReceiverDelay(standard.get()), 0);
    EXPECT_EQ(KT46VAX_ReceiverDelay(enhanced.get()), 1);
    EXPECT_EQ(KT46VAX_ReceiverDelay(nullptr), -1);
}

// A single gap in speech; where it lies decides whether the shadow comes to agree with the
// reference decoder before the 17th received frame. The slots were found by measuring;
// the tests say so if the clip's decoding no longer shows the case.
struct HandBackCase {
    const char* name;
    std::vector<std::pair<size_t, size_t>> gaps;
    size_t handBackSlot;  // the first slot from the reference decoder again
    Source handBackSource;
};

class ReceiverHandBack : public testing::TestWithParam<HandBackCase> {};

TEST_P(ReceiverHandBack, HappensWhereTheRulesSay) {
    const HandBackCase& test = GetParam();
    const Frames& frames = ClipFrames();
    const Losses lost = LostSlots(FrameCount(frames), test.gaps);
    const Expected expected = ExpectedEnhanced(frames, lost);
    const size_t firstLost = test.gaps.begin()->first;
    for (size_t slot = firstLost; slot < test.handBackSlot; ++slot) {
        ASSERT_EQ(expected.sources[slot], Source::kShadow) << "slot " << slot;
    }
    ASSERT_EQ(expected.sources[test.handBackSlot], test.handBackSource)
        << "the clip's decoding no longer shows this hand-back";
    for (size_t slot = test.handBackSlot + 1; slot < lost.size(); ++slot) {
        ASSERT_EQ(expected.sources[slot], Source::kReference) << "slot " << slot;
    }
    const Samples received = ReceiveFresh(KT46VAX_CONCEALMENT_ENHANCED, frames, lost);
    EXPECT_EQ(received, expected.samples);
    // The reference decoder's own samples from the hand-back on, and up to the gap.
    const Samples reference = DecodeWithLosses(frames, lost);
    for (size_t slot = 0; slot < lost.size(); ++slot) {
        if (slot < firstLost || slot > test.handBackSlot ||
            (slot == test.handBackSlot && test.handBackSource == Source::kReference)) {
            ASSERT_EQ(Slot(received, slot), Slot(reference, slot)) << "slot " << slot;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Receiver, ReceiverHandBack,
    testing::Values(
        // Gaps of 1 and 3 in speech: the shadow still differs at the 17th received frame.
        HandBackCase{"CrossfadeAfterOneLostFrame", {{730, 1}}, 747, Source::kCrossfade},
        HandBackCase{"CrossfadeAfterThreeLostFrames", {{730, 3}}, 749, Source::kCrossfade},
        // A second loss restarts the count: 17 received frames after the second gap.
        HandBackCase{"NewLossRestartsTheCount", {{730, 1}, {740, 1}}, 757, Source::kCrossfade},
        // The shadow agrees with the reference decoder at the 7th received frame.
        HandBackCase{"IdenticalOutputEndsTheGapEarly", {{770, 1}}, 778, Source::kReference}),
    [](const testing::TestParamInfo<HandBackCase>& info) { return std::string(info.param.name); });

// The crossfade frame, sample by sample, from the two decoders' own samples.
TEST(Receiver, CrossfadeGoesLinearlyFromTheShadowToTheReference) {
    const Frames& frames = ClipFrames();
    const size_t lostSlot = 730, crossfadeSlot = lostSlot + kHandBackFrame;
    const Losses lost = LostSlots(FrameCount(frames), {{lostSlot, 1}});
    ASSERT_EQ(ExpectedEnhanced(frames, lost).sources[crossfadeSlot], Source::kCrossfade);
    const Samples received =
        Slot(ReceiveFresh(KT46VAX_CONCEALMENT_ENHANCED, frames, lost), crossfadeSlot);
    const Samples reference = Slot(DecodeWithLosses(frames, lost), crossfadeSlot);
    // The shadow decoded the frame after the loss in the lost slot as well.
    kt46va_test::OpenCodec shadow;
    Samples shadowSamples;
    for (size_t slot = 0; slot <= crossfadeSlot; ++slot) {
        const size_t source = slot == lostSlot ? lostSlot + 1 : slot;
        int16_t out[kFrame];
        int32_t count = 0;
        KT46VA_SpeechDecode(shadow.get(), &frames[source * KT46VA_FRAME_BYTES], out, &count);
        shadowSamples.assign(out, out + kFrame);
    }
    int differing = 0;
    for (int i = 0; i < kFrame; ++i) {
        const double weight = (i + 1) / 80.0;
        const double mixed = (1 - weight) * shadowSamples[i] + weight * reference[i];
        EXPECT_LE(std::fabs(received[i] - mixed), 0.5 + 1e-9) << "sample " << i;
        differing += shadowSamples[i] != reference[i];
    }
    EXPECT_EQ(received, Crossfaded(shadowSamples, reference));
    EXPECT_EQ(received.back(), reference.back());
    EXPECT_GT(differing, 40) << "the two decoders agree here; the crossfade shows nothing";
}

// A reset drops the held slot and both decoders' states: what follows is a fresh stream.
TEST(Receiver, ResetInTheMiddleStartsAFreshStream) {
    const Frames& frames = ClipFrames();
    const Losses lost = RandomLosses(FrameCount(frames), 0.1, 3);
    for (int32_t concealment = 0; concealment < KT46VAX_CONCEALMENT_COUNT; ++concealment) {
        OpenReceiver receiver(concealment);
        int16_t speech[kFrame];
        int32_t count = 0;
        // Into a gap: the enhanced concealment holds a lost slot and follows the shadow.
        for (size_t slot = 0; slot < 402; ++slot) {
            const uint8_t* frame = slot >= 400 || lost[slot] ? nullptr : &frames[slot * 10];
            ASSERT_EQ(KT46VAX_ReceiverPush(receiver.get(), frame, speech, &count), CODEC_OK);
        }
        ASSERT_EQ(KT46VAX_ReceiverReset(receiver.get()), CODEC_OK);
        EXPECT_EQ(Receive(receiver.get(), frames, lost), ReceiveFresh(concealment, frames, lost))
            << KT46VAX_ConcealmentName(concealment);
    }
}

TEST(Receiver, FlushGivesTheLastSlotOnceAndStartsAFreshStream) {
    const Frames& frames = ClipFrames();
    const Losses lost = LostSlots(FrameCount(frames), {{FrameCount(frames) - 2, 2}});
    for (int32_t concealment = 0; concealment < KT46VAX_CONCEALMENT_COUNT; ++concealment) {
        OpenReceiver receiver(concealment);
        int16_t speech[kFrame];
        int32_t count = -1;
        ASSERT_EQ(KT46VAX_ReceiverFlush(receiver.get(), speech, &count), CODEC_OK);
        EXPECT_EQ(count, 0) << "nothing is held before the first frame";
        const Samples first = Receive(receiver.get(), frames, lost);
        ASSERT_EQ(first.size(), lost.size() * kFrame);
        ASSERT_EQ(KT46VAX_ReceiverFlush(receiver.get(), speech, &count), CODEC_OK);
        EXPECT_EQ(count, 0);
        EXPECT_EQ(Receive(receiver.get(), frames, lost), first)
            << KT46VAX_ConcealmentName(concealment);
    }
}

void CollectMessage(void* context, const char* message) {
    *static_cast<std::string*>(context) += message;
}

// Frames whose LSPs reach the lower bound once the decoder's prediction has taken them in,
// so that it warns in most of them.
Frames WarningFrames() {
    const Frames edge = {0x00, 0x88, 0x00, 0, 0, 0, 0, 0, 0, 0};
    return Repeated(edge, 12);
}

// The warnings of the frames as the reference decoder prints them.
std::string ReferenceWarnings(const Frames& frames, const Losses& lost) {
    testing::internal::CaptureStdout();
    DecodeWithLosses(frames, lost);
    return testing::internal::GetCapturedStdout();
}

// The handler hears the lines of the reference decoder (each received frame's once, as a
// standard receiver prints them), for either concealment; with a handler nothing is printed.
TEST(Receiver, MessagesAreTheReferenceDecodersOnly) {
    const Frames frames = WarningFrames();
    const Losses lost = LostSlots(FrameCount(frames), {{6, 1}});
    const std::string printed = ReferenceWarnings(frames, lost);
    ASSERT_NE(printed.find("warning LSP Low \n"), std::string::npos)
        << "these frames no longer reach the bound, so the test shows nothing";
    // The shadow takes the frame after the loss into the lost slot, which for these frames is
    // decoding them as if nothing was lost; that warns differently, so its lines would show.
    Losses shadowLost(lost.size(), false);
    ASSERT_NE(ReferenceWarnings(frames, shadowLost), printed);
    for (int32_t concealment = 0; concealment < KT46VAX_CONCEALMENT_COUNT; ++concealment) {
        std::string handled;
        OpenReceiver receiver(concealment, CollectMessage, &handled);
        testing::internal::CaptureStdout();
        Receive(receiver.get(), frames, lost);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(handled, printed) << KT46VAX_ConcealmentName(concealment);

        // Without a handler they are printed, as the reference decoder prints them.
        OpenReceiver printing(concealment);
        testing::internal::CaptureStdout();
        Receive(printing.get(), frames, lost);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), printed);
    }
}

TEST(Receiver, OpenRefusesBadArgumentsAndLeavesTheHandleNull) {
    EXPECT_EQ(KT46VAX_ReceiverOpen(nullptr, KT46VAX_CONCEALMENT_ENHANCED, nullptr, nullptr),
              KT46VAX_ERR_ARGUMENT);
    for (int32_t concealment : {-1, (int32_t)KT46VAX_CONCEALMENT_COUNT}) {
        KT46VAX_ReceiverHandle handle = reinterpret_cast<KT46VAX_ReceiverHandle>(&concealment);
        EXPECT_EQ(KT46VAX_ReceiverOpen(&handle, concealment, nullptr, nullptr),
                  KT46VAX_ERR_ARGUMENT);
        EXPECT_EQ(handle, nullptr);
    }
    EXPECT_EQ(KT46VAX_ReceiverClose(nullptr), CODEC_OK);
}

// A null handle, and a record that was never opened, are refused by every call, which then
// writes nothing.
TEST(Receiver, CallsOnAReceiverThatIsNotOpenAreRefusedAndWriteNothing) {
    KT46VAX_Receiver neverOpened{};
    for (KT46VAX_ReceiverHandle handle : {(KT46VAX_ReceiverHandle) nullptr, &neverOpened}) {
        const Frames frame(KT46VA_FRAME_BYTES, 0x55);
        int16_t speech[kFrame];
        std::memset(speech, 0x11, sizeof speech);
        int32_t count = -7;
        EXPECT_EQ(KT46VAX_ReceiverPush(handle, frame.data(), speech, &count), CODEC_ERR_NOT_OPEN);
        EXPECT_EQ(KT46VAX_ReceiverPush(handle, nullptr, speech, &count), CODEC_ERR_NOT_OPEN);
        EXPECT_EQ(KT46VAX_ReceiverFlush(handle, speech, &count), CODEC_ERR_NOT_OPEN);
        EXPECT_EQ(KT46VAX_ReceiverReset(handle), CODEC_ERR_NOT_OPEN);
        EXPECT_EQ(KT46VAX_ReceiverDelay(handle), -1);
        EXPECT_EQ(count, -7);
        for (int16_t sample : speech) ASSERT_EQ(sample, 0x1111);
    }
}

// A push or flush without somewhere to write is refused and leaves the stream as it was.
TEST(Receiver, MissingOutputsAreRefusedAndChangeNothing) {
    const Frames& frames = ClipFrames();
    const Losses lost = LostSlots(FrameCount(frames), {{10, 2}});
    for (int32_t concealment = 0; concealment < KT46VAX_CONCEALMENT_COUNT; ++concealment) {
        OpenReceiver receiver(concealment);
        int16_t speech[kFrame];
        int32_t count = -7;
        for (size_t slot = 0; slot < 11; ++slot) {
            const uint8_t* frame = lost[slot] ? nullptr : &frames[slot * KT46VA_FRAME_BYTES];
            KT46VAX_ReceiverPush(receiver.get(), frame, speech, &count);
            EXPECT_EQ(KT46VAX_ReceiverPush(receiver.get(), frame, nullptr, &count),
                      KT46VAX_ERR_ARGUMENT);
            EXPECT_EQ(KT46VAX_ReceiverPush(receiver.get(), frame, speech, nullptr),
                      KT46VAX_ERR_ARGUMENT);
            EXPECT_EQ(KT46VAX_ReceiverFlush(receiver.get(), nullptr, &count),
                      KT46VAX_ERR_ARGUMENT);
            EXPECT_EQ(KT46VAX_ReceiverFlush(receiver.get(), speech, nullptr),
                      KT46VAX_ERR_ARGUMENT);
        }
        // The rest of the stream, as if the refused calls had not been made.
        Samples output;
        for (size_t slot = 11; slot < lost.size(); ++slot) {
            const uint8_t* frame = lost[slot] ? nullptr : &frames[slot * KT46VA_FRAME_BYTES];
            KT46VAX_ReceiverPush(receiver.get(), frame, speech, &count);
            output.insert(output.end(), speech, speech + count);
        }
        const Samples whole = ReceiveFresh(concealment, frames, lost);
        const Samples tail(whole.begin() + (11 - KT46VAX_ReceiverDelay(receiver.get())) * kFrame,
                           whole.end() - KT46VAX_ReceiverDelay(receiver.get()) * kFrame);
        EXPECT_EQ(output, tail) << KT46VAX_ConcealmentName(concealment);
    }
}

TEST(Receiver, ConcealmentNamesAndConcealmentsCorrespond) {
    EXPECT_STREQ(KT46VAX_ConcealmentName(KT46VAX_CONCEALMENT_STANDARD), "standard");
    EXPECT_STREQ(KT46VAX_ConcealmentName(KT46VAX_CONCEALMENT_ENHANCED), "enhanced");
    EXPECT_EQ(KT46VAX_ConcealmentName(-1), nullptr);
    EXPECT_EQ(KT46VAX_ConcealmentName(KT46VAX_CONCEALMENT_COUNT), nullptr);
    int32_t concealment = -1;
    EXPECT_EQ(KT46VAX_ConcealmentFromName("enhanced", &concealment), CODEC_OK);
    EXPECT_EQ(concealment, KT46VAX_CONCEALMENT_ENHANCED);
    EXPECT_EQ(KT46VAX_ConcealmentFromName("standard", &concealment), CODEC_OK);
    EXPECT_EQ(concealment, KT46VAX_CONCEALMENT_STANDARD);
    for (const char* name : {"Enhanced", "enhanced ", "", "reference", (const char*)nullptr}) {
        concealment = -1;
        EXPECT_EQ(KT46VAX_ConcealmentFromName(name, &concealment), KT46VAX_ERR_ARGUMENT);
        EXPECT_EQ(concealment, -1);
    }
    EXPECT_EQ(KT46VAX_ConcealmentFromName("enhanced", nullptr), KT46VAX_ERR_ARGUMENT);
}

}  // namespace
