#include "formats/bitstream.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "formats/audio_signature.h"
#include "formats/byte_order.h"
#include "formats/format_error.h"

namespace kt46va::formats {

namespace {

constexpr std::uint16_t kSyncGood = 0x6B21;
constexpr std::uint16_t kSyncLost = 0x6B20;
constexpr std::uint16_t kBitZero = 0x007F;
constexpr std::uint16_t kBitOne = 0x0081;
constexpr std::size_t kFrameBits = 8 * frameBytes;
constexpr std::size_t kG192HeaderBytes = 4;

bool IsSyncWord(std::uint16_t word) {
    return word == kSyncGood || word == kSyncLost;
}

constexpr std::uint16_t kSyncGoodSwapped = 0x216B;
constexpr std::uint16_t kSyncLostSwapped = 0x206B;

std::string At(std::int64_t offset) {
    return "at byte offset " + std::to_string(offset);
}

// Any word but the one for a 1 bit reads as 0.
template <typename Word>
Frame PackG192Bits(Word word) {
    Frame frame{};
    for (std::size_t bit = 0; bit < kFrameBits; ++bit) {
        if (word(bit) == kBitOne) {
            frame[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        }
    }
    return frame;
}

}  // namespace

std::optional<BitstreamFormat> BitstreamFormatNamed(std::string_view name) {
    if (name == "g729") {
        return BitstreamFormat::g729;
    }
    if (name == "g192") {
        return BitstreamFormat::g192;
    }
    if (name == "pcap") {
        return BitstreamFormat::pcap;
    }
    return std::nullopt;
}

BitstreamReader::BitstreamReader(Source source, std::string name, std::int64_t size,
                                 std::optional<BitstreamFormat> format)
    : source_(std::move(source)), name_(std::move(name)), size_(size) {
    std::size_t got = fill(kSignatureBytes);
    if (got == 0) {
        throw FormatError(name_, "is empty");
    }
    std::span<const std::uint8_t> start(pending_.data(), got);
    if (format) {
        format_ = *format;
    } else if (const AudioSignature* audio = AudioFormatStarting(start)) {
        throw FormatError(name_, std::string("looks like an audio file (") + audio->name +
                                     "), not a bitstream; encode it with 'kt46va encode' (or "
                                     "give --format g729 to decode it as frames all the "
                                     "same)");
    }
    if (got >= kG192HeaderBytes) {
        std::uint16_t sync = LoadLittleEndian16(&start[0]);
        bigEndian_ = sync == kSyncGoodSwapped || sync == kSyncLostSwapped;
        if (!format && (IsSyncWord(sync) || bigEndian_) && word(2) <= kFrameBits) {
            format_ = BitstreamFormat::g192;
        }
        bigEndian_ = bigEndian_ && format_ == BitstreamFormat::g192;
    }
}

std::size_t BitstreamReader::fill(std::size_t count) {
    std::size_t available = pending_.size() - position_;
    if (available < count) {
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(position_));
        position_ = 0;
        pending_.resize(count);
        available += source_(pending_.data() + available, count - available);
        pending_.resize(available);
    }
    return std::min(available, count);
}

std::uint16_t BitstreamReader::word(std::size_t at) const {
    const std::uint8_t* bytes = &pending_[position_ + at];
    return bigEndian_ ? static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1])
                      : LoadLittleEndian16(bytes);
}

bool BitstreamReader::next(std::optional<Frame>& frame) {
    return format_ == BitstreamFormat::g192 ? nextG192(frame) : nextPlain(frame);
}

bool BitstreamReader::nextPlain(std::optional<Frame>& frame) {
    std::size_t got = fill(frameBytes);
    if (got == 0) {
        return false;
    }
    if (got < frameBytes) {
        std::int64_t total = offset_ + static_cast<std::int64_t>(got);
        throw FormatError(
            name_, std::to_string(total) +
                       " bytes is not a whole number of 10-byte frames: " + std::to_string(got) +
                       (got == 1 ? " byte" : " bytes") + " left over " + At(offset_));
    }
    frame.emplace();
    std::copy_n(&pending_[position_], frameBytes, frame->begin());
    position_ += frameBytes;
    offset_ += frameBytes;
    return true;
}

bool BitstreamReader::nextG192(std::optional<Frame>& frame) {
    std::size_t got = fill(kG192HeaderBytes);
    if (got == 0) {
        return false;
    }
    if (got < kG192HeaderBytes) {
        throw FormatError(name_, "G.192 stream ends inside a frame header " + At(offset_));
    }
    std::uint16_t sync = word(0);
    if (!IsSyncWord(sync)) {
        throw FormatError(name_, "no G.192 sync word " + At(offset_));
    }
    std::size_t length = word(2);
    std::size_t size = kG192HeaderBytes + 2 * length;
    if (fill(size) < size) {
        throw FormatError(name_, "G.192 stream ends inside the frame " + At(offset_) + " (" +
                                     std::to_string(length) + " words announced)");
    }
    if (sync == kSyncGood && length == kFrameBits) {
        frame = PackG192Bits([this](std::size_t bit) { return word(kG192HeaderBytes + 2 * bit); });
    } else {
        frame.reset();
    }
    position_ += size;
    offset_ += static_cast<std::int64_t>(size);
    return true;
}

std::int64_t BitstreamReader::expectedFrames() const {
    if (size_ < 0) {
        return -1;
    }
    std::int64_t frameSize = format_ == BitstreamFormat::g192
                                 ? static_cast<std::int64_t>(kG192HeaderBytes + 2 * kFrameBits)
                                 : static_cast<std::int64_t>(frameBytes);
    return size_ / frameSize;
}

void AppendFrame(const Frame& frame, BitstreamFormat format, std::vector<std::uint8_t>& bytes) {
    if (format == BitstreamFormat::g729) {
        bytes.insert(bytes.end(), frame.begin(), frame.end());
        return;
    }
    std::size_t start = bytes.size();
    bytes.resize(start + kG192HeaderBytes + 2 * kFrameBits);
    std::uint8_t* out = &bytes[start];
    StoreLittleEndian16(kSyncGood, out);
    StoreLittleEndian16(kFrameBits, out + 2);
    for (std::size_t bit = 0; bit < kFrameBits; ++bit) {
        bool set = (frame[bit / 8] >> (7 - bit % 8)) & 1;
        StoreLittleEndian16(set ? kBitOne : kBitZero, out + kG192HeaderBytes + 2 * bit);
    }
}

void AppendLostG192Frame(const Frame& frame, std::vector<std::uint8_t>& bytes) {
    std::size_t start = bytes.size();
    AppendFrame(frame, BitstreamFormat::g192, bytes);
    StoreLittleEndian16(kSyncLost, &bytes[start]);
}

}  // namespace kt46va::formats
