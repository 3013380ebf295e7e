#include "formats/bitstream_reader.h"

#include <algorithm>
#include <span>
#include <string>
#include <utility>

#include "formats/audio_signature.h"
#include "formats/byte_order.h"
#include "formats/format_error.h"

namespace kt46va::formats {

namespace {

bool IsSyncWord(std::uint16_t word) {
    return word == g192::kSyncGood || word == g192::kSyncLost;
}

// The sync words as a little-endian load sees them when the stream was written big-endian.
bool IsSwappedSyncWord(std::uint16_t word) {
    return word == 0x216B || word == 0x206B;
}

std::string At(std::int64_t offset) {
    return "at byte offset " + std::to_string(offset);
}

std::string Bytes(std::int64_t count) {
    return std::to_string(count) + (count == 1 ? " byte" : " bytes");
}

// Any word but the one for a 1 bit reads as 0.
template <typename Word>
Frame PackG192Bits(Word word) {
    Frame frame{};
    for (std::size_t bit = 0; bit < g192::kFrameBits; ++bit) {
        if (word(bit) == g192::kBitOne) {
            frame[bit / 8] |= static_cast<std::uint8_t>(0x80 >> (bit % 8));
        }
    }
    return frame;
}

}  // namespace

BitstreamReader::BitstreamReader(Source source, std::string name, std::int64_t size,
                                 std::optional<BitstreamFormat> format,
                                 const ReaderAdvice& advice)
    : source_(std::move(source)), name_(std::move(name)), size_(size) {
    std::size_t got = fill(kSignatureBytes);
    if (got == 0) {
        throw FormatError(name_, "is empty: it holds no frames");
    }
    // Only a start that may be MPEG audio waits for more, so that frames arriving slowly through
    // a pipe are decoded as they come.
    if (!format && got == kSignatureBytes) {
        got = fill(SignatureBytesFor(std::span(pending_.data(), got)));
    }
    std::span<const std::uint8_t> start(pending_.data(), got);
    if (format) {
        format_ = *format;
    } else if (const AudioSignature* audio = AudioFormatStarting(start)) {
        throw FormatError(name_, std::string("looks like an audio file (") + audio->name +
                                     "), not a bitstream; " + advice.encode + " (or " +
                                     advice.readAsFrames +
                                     " to decode it as frames all the same)");
    }
    if (got >= g192::kHeaderBytes) {
        std::uint16_t sync = LoadLittleEndian16(&start[0]);
        bigEndian_ = IsSwappedSyncWord(sync);
        if (!format && (IsSyncWord(sync) || bigEndian_) && word(2) <= g192::kFrameBits) {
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
    return bigEndian_ ? LoadBigEndian16(bytes) : LoadLittleEndian16(bytes);
}

bool BitstreamReader::next(std::optional<Frame>& frame) {
    if (ended_) {
        return false;
    }
    bool more = format_ == BitstreamFormat::g192 ? nextG192(frame) : nextPlain(frame);
    ended_ = !more;
    framesRead_ += more ? 1 : 0;
    return more;
}

bool BitstreamReader::endInside(std::size_t available, std::string reason) {
    cut_ = StreamCut{offset_, static_cast<std::int64_t>(available)};
    cutReason_ = std::move(reason);
    if (framesRead_ == 0) {
        throw FormatError(name_, cutReason_ + "; it holds no whole frame");
    }
    return false;
}

bool BitstreamReader::nextPlain(std::optional<Frame>& frame) {
    std::size_t got = fill(frameBytes);
    if (got == 0) {
        return false;
    }
    if (got < frameBytes) {
        std::int64_t total = offset_ + static_cast<std::int64_t>(got);
        return endInside(
            got, std::to_string(total) + " bytes is not a whole number of 10-byte frames: " +
                     Bytes(static_cast<std::int64_t>(got)) + " left over " + At(offset_));
    }
    frame.emplace();
    std::copy_n(&pending_[position_], frameBytes, frame->begin());
    position_ += frameBytes;
    offset_ += frameBytes;
    return true;
}

bool BitstreamReader::nextG192(std::optional<Frame>& frame) {
    std::size_t got = fill(g192::kHeaderBytes);
    if (got == 0) {
        return false;
    }
    if (got < g192::kHeaderBytes) {
        return endInside(got, "G.192 stream ends inside a frame header " + At(offset_));
    }
    std::uint16_t sync = word(0);
    if (!IsSyncWord(sync)) {
        throw FormatError(name_, "no G.192 sync word " + At(offset_));
    }
    std::size_t length = word(2);
    std::size_t size = g192::kHeaderBytes + 2 * length;
    if (std::size_t available = fill(size); available < size) {
        return endInside(available, "G.192 stream ends inside the frame " + At(offset_) + " (" +
                                        std::to_string(length) + " words announced)");
    }
    if (sync == g192::kSyncGood && length == g192::kFrameBits) {
        frame =
            PackG192Bits([this](std::size_t bit) { return word(g192::kHeaderBytes + 2 * bit); });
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
                                 ? static_cast<std::int64_t>(g192::kFrameSize)
                                 : static_cast<std::int64_t>(frameBytes);
    return size_ / frameSize;
}

std::string BitstreamReader::cutWarning() const {
    if (!cut_) {
        return "";
    }
    std::string kept = framesRead_ == 1 ? " whole frame before the cut is kept, its "
                                        : " whole frames before the cut are kept, its ";
    return name_ + ": " + cutReason_ + "; the " + std::to_string(framesRead_) + kept +
           Bytes(cut_->bytes) + " left out";
}

}  // namespace kt46va::formats
