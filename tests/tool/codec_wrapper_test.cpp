// The C++ wrapper against the public shared library: it must give what the C calls give, own
// exactly one instance, and accept only whole frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <type_traits>
#include <vector>

#include "kt46va32.h"
#include "kt46va32.hpp"

namespace {

// Encode takes exactly 80 samples and decode exactly 10 bytes; other sizes do not compile.
template <std::size_t N>
concept EncodesSamples = requires(kt46va::Codec codec, std::array<std::int16_t, N> speech) {
    codec.encode(speech);
};
template <std::size_t N>
concept DecodesBytes = requires(kt46va::Codec codec, std::array<std::uint8_t, N> frame) {
    codec.decode(frame);
};
static_assert(EncodesSamples<80> && !EncodesSamples<79> && !EncodesSamples<81>);
static_assert(DecodesBytes<10> && !DecodesBytes<9> && !DecodesBytes<11>);
static_assert(!std::is_copy_constructible_v<kt46va::Codec> &&
              !std::is_copy_assignable_v<kt46va::Codec>);
static_assert(std::is_nothrow_move_constructible_v<kt46va::Codec> &&
              std::is_nothrow_move_assignable_v<kt46va::Codec>);

// Frames of a vowel-like test signal: a 200 Hz pulse train through a decaying resonance.
std::vector<kt46va::Speech> TestSpeech(int frames) {
    std::vector<kt46va::Speech> speech(static_cast<std::size_t>(frames));
    double y1 = 0.0;
    double y2 = 0.0;
    for (int n = 0; n < frames * 80; ++n) {
        double pulse = n % 40 == 0 ? 8000.0 : 0.0;
        double y = pulse + 1.6 * y1 - 0.9 * y2;
        y2 = y1;
        y1 = y;
        speech[static_cast<std::size_t>(n / 80)][static_cast<std::size_t>(n % 80)] =
            static_cast<std::int16_t>(std::lround(std::clamp(y, -32768.0, 32767.0)));
    }
    return speech;
}

TEST(CodecWrapper, CodesLikeTheCInterface) {
    std::vector<kt46va::Speech> speech = TestSpeech(40);
    KT46VA_Handle handle = nullptr;
    ASSERT_EQ(KT46VA_CodecOpen(&handle), CODEC_OK);
    kt46va::Codec codec;
    for (std::size_t i = 0; i < speech.size(); ++i) {
        SCOPED_TRACE(i);
        std::array<std::uint8_t, 10> expectedFrame{};
        std::int32_t count = 0;
        ASSERT_EQ(KT46VA_SpeechEncode(handle, speech[i].data(), expectedFrame.data(), &count),
                  CODEC_OK);
        kt46va::Frame frame = codec.encode(speech[i]);
        EXPECT_EQ(frame, expectedFrame);

        // Every fifth frame is lost on the way.
        bool lost = i % 5 == 3;
        std::array<std::int16_t, 80> expectedSpeech{};
        ASSERT_EQ(KT46VA_SpeechDecode(handle, lost ? nullptr : expectedFrame.data(),
                                      expectedSpeech.data(), &count),
                  CODEC_OK);
        kt46va::Speech decoded = lost ? codec.decodeLost() : codec.decode(frame);
        EXPECT_EQ(decoded, expectedSpeech);
    }
    KT46VA_CodecClose(handle);
}

TEST(CodecWrapper, ResetsOneDirectionOnly) {
    std::vector<kt46va::Speech> speech = TestSpeech(12);
    kt46va::Codec fresh;
    kt46va::Codec reused;
    std::vector<kt46va::Frame> frames;
    for (const kt46va::Speech& s : speech) {
        frames.push_back(reused.encode(s));
        reused.decode(frames.back());
    }
    reused.resetEncoder();
    kt46va::Codec decoderReference;
    for (const kt46va::Frame& f : frames) {
        decoderReference.decode(f);
    }
    // After the reset the encoder starts over, while the decoder carries on from its history.
    for (std::size_t i = 0; i < speech.size(); ++i) {
        SCOPED_TRACE(i);
        kt46va::Frame frame = fresh.encode(speech[i]);
        EXPECT_EQ(reused.encode(speech[i]), frame);
        EXPECT_EQ(reused.decode(frame), decoderReference.decode(frame));
    }
    reused.resetDecoder();
    kt46va::Codec freshDecoder;
    EXPECT_EQ(reused.decode(frames[0]), freshDecoder.decode(frames[0]));
}

TEST(CodecWrapper, MovesItsInstance) {
    std::vector<kt46va::Speech> speech = TestSpeech(6);
    kt46va::Codec reference;
    kt46va::Codec first;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(first.encode(speech[i]), reference.encode(speech[i]));
    }
    KT46VA_Handle handle = first.handle();
    kt46va::Codec second(std::move(first));
    EXPECT_EQ(second.handle(), handle);
    EXPECT_EQ(first.handle(), nullptr);
    // The moved instance keeps its state: it continues the stream.
    EXPECT_EQ(second.encode(speech[3]), reference.encode(speech[3]));

    kt46va::Codec third;
    third = std::move(second);
    EXPECT_EQ(third.handle(), handle);
    EXPECT_EQ(third.encode(speech[4]), reference.encode(speech[4]));

    // A moved-from Codec refuses every call with the not-open status.
    for (auto use :
         {+[](kt46va::Codec& c) { c.encode(kt46va::Speech{}); },
          +[](kt46va::Codec& c) { c.decode(kt46va::Frame{}); },
          +[](kt46va::Codec& c) { c.decodeLost(); }, +[](kt46va::Codec& c) { c.resetEncoder(); },
          +[](kt46va::Codec& c) { c.resetDecoder(); }}) {
        try {
            use(first);
            ADD_FAILURE() << "a moved-from Codec accepted a call";
        } catch (const kt46va::CodecError& error) {
            EXPECT_EQ(error.status(), CODEC_ERR_NOT_OPEN);
        }
    }
}

}  // namespace
