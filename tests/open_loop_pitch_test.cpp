#include "encoder/open_loop_pitch.h"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace kt46va {
namespace {

constexpr int kHistory = 143;
constexpr int kFrame = 80;

struct Pulse {
    int position;  // relative to the frame's first sample: -143 ... 79
    float value;
};

// Weighted speech that is zero except for a few pulses. With one pulse at the even frame
// position 78, the correlation at delay t is the value at 78 - t plus the products of any
// other pulse pairs that meet at an even frame position; the cases below are laid out so
// that the correlations, and the energies behind each section's winner, are easy to follow.
class SparseWeightedSpeech {
public:
    explicit SparseWeightedSpeech(const std::vector<Pulse>& pulses) {
        for (const Pulse& p : pulses) samples_[kHistory + p.position] = p.value;
    }
    float& at(int position) { return samples_[kHistory + position]; }
    int Search() const { return SearchOpenLoopPitch(&samples_[kHistory], kFrame); }

private:
    float samples_[kHistory + kFrame] = {};
};

struct OpenLoopCase {
    const char* name;
    std::vector<Pulse> pulses;
    int expected;
};

std::ostream& operator<<(std::ostream& out, const OpenLoopCase& c) {
    return out << c.name;
}

class SearchOpenLoopPitchCase : public testing::TestWithParam<OpenLoopCase> {};

TEST_P(SearchOpenLoopPitchCase, ChoosesTheExpectedDelay) {
    const OpenLoopCase& c = GetParam();
    EXPECT_EQ(SparseWeightedSpeech(c.pulses).Search(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sections, SearchOpenLoopPitchCase,
    testing::Values(
        // Every correlation 0: each section keeps its first delay, all scores are 0, and
        // the first section wins the ties.
        OpenLoopCase{"silence", {}, 20},
        // Section 3 checks the odd neighbours of its even best: 143 beats the coarse 142.
        OpenLoopCase{"refinement above 142", {{78, 1.0f}, {-64, 0.5f}, {-65, 0.8f}}, 143},
        // 79 beats the coarse 80. Section 2 picks the larger raw correlation at 51, whose
        // energy is larger still, so only a refined section 3 can return 79.
        OpenLoopCase{"refinement below 80", {{78, 1.0f}, {27, 2.0f}, {-2, 0.5f}, {-1, 0.8f}}, 79},
        // Both neighbours of the coarse 100 are better: the upper is tried first, and the
        // lower must then beat the updated best.
        OpenLoopCase{
            "upper neighbour kept", {{78, 1.0f}, {-22, 0.5f}, {-23, 0.8f}, {-21, 0.7f}}, 101},
        OpenLoopCase{
            "lower neighbour wins", {{78, 1.0f}, {-22, 0.5f}, {-23, 0.8f}, {-21, 0.9f}}, 99},
        // T1 = 30, T2 = 60, T3 = 120 with raw scores 0.93, 0.89, 0.995: section 2 gains a
        // quarter of section 3 (1.14), and section 1 a fifth of that updated score (1.15).
        // Without both steps, or with the score of section 2 before its gain, 30 loses.
        OpenLoopCase{
            "doubled delays favour 30", {{78, 1.0f}, {48, 0.4f}, {18, 0.5f}, {-42, 1.0f}}, 30},
        // The closeness thresholds are strict: |2*T2 - T3| = 4 and |3*T2 - T3| = 6 lend
        // section 2 a quarter of section 3's score, 5 and 7 do not.
        OpenLoopCase{"2*61 vs 126", {{78, 1.0f}, {17, 2.0f}, {-48, 1.0f}, {-31, 1.0f}}, 61},
        OpenLoopCase{"2*61 vs 127", {{78, 1.0f}, {17, 2.0f}, {-48, 0.05f}, {-49, 1.0f}}, 127},
        OpenLoopCase{"3*41 vs 129", {{78, 1.0f}, {37, 0.3f}, {-50, 0.05f}, {-51, 0.5f}}, 41},
        OpenLoopCase{"3*41 vs 130", {{78, 1.0f}, {37, 0.3f}, {-52, 0.5f}}, 130},
        // The same between sections 1 and 2, with a fifth of section 2's score.
        OpenLoopCase{"2*25 vs 54", {{78, 1.0f}, {53, 0.12f}, {24, 0.2f}}, 25},
        OpenLoopCase{"2*25 vs 55", {{78, 1.0f}, {53, 2.0f}, {23, 1.0f}}, 55},
        OpenLoopCase{"3*21 vs 69", {{78, 1.0f}, {57, 2.0f}, {9, 1.0f}}, 21},
        OpenLoopCase{"3*21 vs 70", {{78, 1.0f}, {57, 2.0f}, {8, 1.0f}, {-21, 1.0f}}, 70}));

TEST(SearchOpenLoopPitch, NegativeCorrelationsCompeteUnclipped) {
    // The frame's first ten even samples are 1, the rest of the frame is 0 and the past is
    // -1, at half that amplitude beyond 62 samples back. Every correlation is negative; the
    // long delays, which reach only the fainter past, score least negative (about -0.88
    // against -0.95 and -2.24) and win. Clipping at zero, or a search starting at zero,
    // would leave three zero scores and return 20.
    SparseWeightedSpeech speech({});
    for (int j = 0; j < 20; j += 2) speech.at(j) = 1.0f;
    for (int n = -kHistory; n < 0; ++n) speech.at(n) = (n <= -62) ? -0.5f : -1.0f;
    EXPECT_EQ(speech.Search(), 80);
}

TEST(SearchOpenLoopPitch, ReadsTheWholeHistory) {
    // The frame's first sample against the oldest one the search reads, 143 back, next to
    // a weaker coarse best at 142.
    SparseWeightedSpeech speech({{0, 1.0f}, {-142, 0.5f}, {-kHistory, 1.0f}});
    EXPECT_EQ(speech.Search(), kHistory);
}

}  // namespace
}  // namespace kt46va
