#include "capture/rtp_sequence.h"

#include <algorithm>

namespace kt46va::capture {

namespace {

std::vector<std::int64_t> ExtendSequenceNumbers(std::span<const std::uint16_t> numbers) {
    std::vector<std::int64_t> extended;
    extended.reserve(numbers.size());
    std::int64_t highest = 0;
    for (std::uint16_t number : numbers) {
        std::int64_t value = number;
        if (!extended.empty()) {
            auto step = static_cast<std::int16_t>(number - static_cast<std::uint16_t>(highest));
            value = highest + step;
        }
        extended.push_back(value);
        highest = extended.size() == 1 ? value : std::max(highest, value);
    }
    return extended;
}

}  // namespace

SequenceOrder OrderBySequence(std::span<const std::uint16_t> sequenceNumbers) {
    std::vector<std::int64_t> extended = ExtendSequenceNumbers(sequenceNumbers);
    std::vector<std::size_t> byNumber(extended.size());
    for (std::size_t i = 0; i < byNumber.size(); ++i) byNumber[i] = i;
    std::stable_sort(byNumber.begin(), byNumber.end(),
                     [&](std::size_t a, std::size_t b) { return extended[a] < extended[b]; });

    SequenceOrder result;
    std::vector<bool> duplicate(extended.size(), false);
    for (std::size_t i = 0; i < byNumber.size(); ++i) {
        if (i > 0 && extended[byNumber[i]] == extended[byNumber[i - 1]]) {
            duplicate[byNumber[i]] = true;
            ++result.counts.duplicated;
        } else {
            result.order.push_back(byNumber[i]);
        }
    }
    result.counts.packets = static_cast<std::int64_t>(extended.size());
    if (!result.order.empty()) {
        std::int64_t span = extended[result.order.back()] - extended[result.order.front()] + 1;
        result.counts.lost = span - static_cast<std::int64_t>(result.order.size());
    }
    std::int64_t highest = 0;
    for (std::size_t i = 0; i < extended.size(); ++i) {
        if (duplicate[i]) {
            continue;
        }
        if (i > 0 && extended[i] < highest) {
            ++result.counts.reordered;
        }
        highest = i == 0 ? extended[i] : std::max(highest, extended[i]);
    }
    return result;
}

}  // namespace kt46va::capture
