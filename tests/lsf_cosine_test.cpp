#include "dsp/lsf_cosine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kt46va {
namespace {

uint32_t BitsOf(float value) {
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float FloatOf(uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

float LibraryCosine(float x) {
    return (float)std::cos((double)x);
}

// Every float the polynomials serve, of either sign: the LSFs can take any of them.
TEST(LsfCosine, MatchesTheMathLibraryOnEveryAngleOfThePolynomials) {
    long differing = 0;
    for (uint32_t bits = BitsOf(0x1p-8f); bits <= BitsOf(3.5f); ++bits) {
        for (float x : {FloatOf(bits), -FloatOf(bits)}) {
            if (BitsOf(LsfCosine(x)) != BitsOf(LibraryCosine(x))) {
                if (differing < 5) ADD_FAILURE() << "cos(" << std::hexfloat << x << ")";
                ++differing;
            }
        }
    }
    EXPECT_EQ(differing, 0);
}

TEST(LsfCosine, MatchesTheMathLibraryAtTheEdgesOfItsRanges) {
    const float kInfinity = std::numeric_limits<float>::infinity();
    const float cases[] = {0.0f,
                           -0.0f,
                           0x1p-149f,
                           0x1p-8f,
                           std::nextafter(0x1p-8f, 0.0f),
                           0.8f,
                           std::nextafter(0.8f, 0.0f),
                           std::nextafter(0.8f, 1.0f),
                           1.5707963705062866f,
                           std::nextafter(1.5707963705062866f, 0.0f),
                           std::nextafter(1.5707963705062866f, 2.0f),
                           2.35f,
                           std::nextafter(2.35f, 3.0f),
                           3.1415927410125732f,
                           std::nextafter(3.1415927410125732f, 0.0f),
                           3.5f,
                           std::nextafter(3.5f, 4.0f),
                           1.0e6f,
                           3.0e38f,
                           kInfinity,
                           -kInfinity};
    for (float x : cases) {
        EXPECT_EQ(BitsOf(LsfCosine(x)), BitsOf(LibraryCosine(x))) << std::hexfloat << x;
    }
    EXPECT_TRUE(std::isnan(LsfCosine(std::numeric_limits<float>::quiet_NaN())));
}

TEST(LsfCosine, TurnsTenLsfsIntoLspsInPlace) {
    float values[kLpOrder] = {0.005f, 0.3f, 0.6f, 0.9f, 1.2f, 1.6f, 2.0f, 2.4f, 2.8f, 3.135f};
    float expected[kLpOrder];
    for (int i = 0; i < kLpOrder; ++i) expected[i] = LibraryCosine(values[i]);
    LsfCosines(values, values);
    for (int i = 0; i < kLpOrder; ++i) EXPECT_EQ(BitsOf(values[i]), BitsOf(expected[i])) << i;
}

}  // namespace
}  // namespace kt46va
