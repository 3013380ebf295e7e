#include "interface/frame_bitstream.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

using namespace kt46va;

namespace {

using Bytes = std::array<uint8_t, kFrameByteCount>;

Bytes Pack(const FrameParameters& parameters) {
    FrameBits bits;
    PackParameterBits(&parameters, &bits);
    Bytes bytes;
    bytes.fill(0xAA);  // packing must overwrite whatever was there
    PackFrameBytes(&bits, bytes.data());
    return bytes;
}

FrameParameters Unpack(const Bytes& bytes) {
    FrameBits bits;
    UnpackFrameBytes(bytes.data(), &bits);
    FrameParameters parameters;
    UnpackParameterBits(&bits, &parameters);
    return parameters;
}

struct PackingCase {
    const char* name;
    FrameParameters parameters;
    Bytes bytes;
};

const PackingCase kPackingCases[] = {
    {"worked example",
     {{165, 713, 90, 0, 4660, 9, 85, 17, 2748, 3, 127}},
     {0xA5, 0xB2, 0x56, 0x92, 0x34, 0x9A, 0xB1, 0x55, 0xE1, 0xFF}},
    {"all zero with parity",
     {{0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
     {0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0}},
    {"all ones",
     {{255, 1023, 255, 1, 8191, 15, 127, 31, 8191, 15, 127}},
     {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
};

TEST(FrameBitstream, PacksAndUnpacksKnownFrames) {
    for (const PackingCase& c : kPackingCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Pack(c.parameters), c.bytes);
        const FrameParameters back = Unpack(c.bytes);
        for (int k = 0; k < kFrameParameterCount; ++k)
            EXPECT_EQ(back.value[k], c.parameters.value[k]);
    }
}

// PackFrame and UnpackFrame go the whole way in one pass: they must agree with the bit-array
// steps on the known frames, on every single bit and on many pseudo-random frames.
TEST(FrameBitstream, OnePassAgreesWithTheBitArray) {
    std::vector<Bytes> frames;
    for (const PackingCase& c : kPackingCases) frames.push_back(c.bytes);
    for (int j = 0; j < kFrameBitCount; ++j) {
        Bytes bytes{};
        bytes[j / 8] = (uint8_t)(1 << (7 - j % 8));
        frames.push_back(bytes);
    }
    uint32_t state = 1;
    for (int n = 0; n < 500; ++n) {
        Bytes bytes;
        for (uint8_t& byte : bytes) {
            state = state * 1664525u + 1013904223u;
            byte = (uint8_t)(state >> 24);
        }
        frames.push_back(bytes);
    }
    for (const Bytes& bytes : frames) {
        FrameParameters parameters;
        UnpackFrame(bytes.data(), &parameters);
        const FrameParameters expected = Unpack(bytes);
        for (int k = 0; k < kFrameParameterCount; ++k)
            ASSERT_EQ(parameters.value[k], expected.value[k]) << "parameter " << k;
        // Bits above each width (and negative values) must not reach the bytes.
        FrameParameters wide = parameters;
        for (int k = 0; k < kFrameParameterCount; ++k) wide.value[k] |= -(1 << ParameterWidths[k]);
        Bytes packed;
        packed.fill(0xAA);
        PackFrame(&wide, packed.data());
        ASSERT_EQ(packed, bytes);
        ASSERT_EQ(Pack(parameters), bytes);
    }
}

TEST(FrameBitstream, WidthsFillEightyBits) {
    int total = 0;
    for (int32_t width : ParameterWidths) total += width;
    EXPECT_EQ(total, kFrameBitCount);
}

TEST(FrameBitstream, IgnoresBitsAboveEachWidth) {
    FrameParameters wide = {
        {165 | 0x100, 713 | 0x400, 90, 0 | 2, 4660, 9, 85, 17, 2748, 3, 127 | 0x80}};
    FrameParameters plain = {{165, 713, 90, 0, 4660, 9, 85, 17, 2748, 3, 127}};
    EXPECT_EQ(Pack(wide), Pack(plain));
}

TEST(FrameBitstream, EveryBitLandsInItsOwnPlace) {
    // Each single set bit of the 80 unpacks into exactly one parameter bit, and packs back.
    for (int j = 0; j < kFrameBitCount; ++j) {
        Bytes bytes{};
        bytes[j / 8] = (uint8_t)(1 << (7 - j % 8));
        const FrameParameters parameters = Unpack(bytes);
        int ones = 0;
        for (int k = 0; k < kFrameParameterCount; ++k)
            ones += __builtin_popcount(parameters.value[k]);
        EXPECT_EQ(ones, 1) << "bit " << j;
        EXPECT_EQ(Pack(parameters), bytes) << "bit " << j;
    }
}

TEST(PitchParity, BitOfKnownIndices) {
    for (int p1 : {0, 1, 2, 3, 255}) EXPECT_EQ(PitchParityBit(p1), 1) << p1;
    for (int p1 : {4, 90, 128, 197}) EXPECT_EQ(PitchParityBit(p1), 0) << p1;
}

TEST(PitchParity, ErrorOnlyWhenTheBitDisagrees) {
    for (int p1 = 0; p1 < 256; ++p1) {
        EXPECT_EQ(PitchParityError(p1, PitchParityBit(p1)), 0) << p1;
        EXPECT_EQ(PitchParityError(p1, 1 - PitchParityBit(p1)), 1) << p1;
    }
    EXPECT_EQ(PitchParityError(255, 1), 0);
}

TEST(PitchParity, CoversOnlyTheSixHighBits) {
    for (int p1 = 0; p1 < 256; ++p1) {
        const int parity = PitchParityBit(p1);
        for (int bit = 0; bit < 8; ++bit) {
            const int flipped = p1 ^ (1 << bit);
            EXPECT_EQ(PitchParityError(flipped, parity), bit >= 2 ? 1 : 0) << p1 << " bit " << bit;
        }
    }
}

}  // namespace

namespace {

TEST(ReceiveFrame, ReplacesTheParityBitByTheCheckResult) {
    const Bytes good = {0xA5, 0xB2, 0x56, 0x92, 0x34, 0x9A, 0xB1, 0x55, 0xE1, 0xFF};  // P0 right
    Bytes damaged = good;
    damaged[3] ^= 0x20;  // frame bit 26 is P0
    ReceivedFrame frame;
    ReceiveFrame(good.data(), &frame);
    EXPECT_EQ(frame.badFrame, 0);
    EXPECT_EQ(frame.parameters.value[kParamPitch1], 90);
    EXPECT_EQ(frame.parameters.value[kParamParity], 0);
    ReceiveFrame(damaged.data(), &frame);
    EXPECT_EQ(frame.parameters.value[kParamParity], 1);
    EXPECT_EQ(frame.parameters.value[kParamPulses1], 4660);
}

TEST(ReceiveFrame, MarksALostFrame) {
    ReceivedFrame frame;
    frame.parameters.value[kParamPulses2] = 77;
    ReceiveFrame(nullptr, &frame);
    EXPECT_EQ(frame.badFrame, 1);
    EXPECT_EQ(frame.parameters.value[kParamPulses2], 0);
}

}  // namespace
