#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "formats/bitstream_format.h"
#include "kt46va32.hpp"

namespace kt46va::formats {

// The incomplete frame a stream ends in: where it starts and how many of its bytes are there.
struct StreamCut {
    std::int64_t offset;
    std::int64_t bytes;
};

// What the refusal of an audio file advises, in the words of the caller's interface: the tool's
// command and option by default.
struct ReaderAdvice {
    const char* encode = "encode it with 'kt46va encode'";
    const char* readAsFrames = "give --format g729";
};

// Reads a bitstream frame by frame, as it arrives. Without a format given, the stream is G.192
// when it starts with a G.192 sync word and a length of at most 80 words (in either byte order:
// G.192 words written big-endian are read as such), and plain frames otherwise; a stream that
// starts as an audio file does is refused with a hint to encode it instead. A stream that ends
// inside a frame gives its whole frames and then reports the cut (see cutWarning); one that
// holds no whole frame at all is refused. Errors are FormatErrors that name the input and the
// byte offset where the stream stops making sense.
class BitstreamReader {
public:
    // Reads up to count bytes into buffer; returns fewer only at the end of the input.
    using Source = std::function<std::size_t(void* buffer, std::size_t count)>;

    // name is the input's name for messages; size its length in bytes, or -1 when not known.
    BitstreamReader(Source source, std::string name, std::int64_t size,
                    std::optional<BitstreamFormat> format, const ReaderAdvice& advice = {});

    // Sets frame to the next frame, or to no value for a lost one (in G.192, a frame with the
    // lost-frame sync word or a length other than 80). Returns false at the end of the stream,
    // and from then on.
    bool next(std::optional<Frame>& frame);
    // Frames in the whole stream, or -1 when that is not known in advance.
    std::int64_t expectedFrames() const;
    // g729 or g192: as given, or as recognised.
    BitstreamFormat format() const { return format_; }
    // Whether the G.192 words are big-endian; false for plain frames.
    bool bigEndian() const { return bigEndian_; }
    // Once next() has returned false: the incomplete frame the stream ended in, if any.
    const std::optional<StreamCut>& cut() const { return cut_; }
    // "NAME: what was cut and left out", or empty when the stream ended after a whole frame.
    std::string cutWarning() const;

private:
    // Makes count bytes available at pending_[position_]; returns how many could be.
    std::size_t fill(std::size_t count);
    std::uint16_t word(std::size_t at) const;
    bool nextPlain(std::optional<Frame>& frame);
    bool nextG192(std::optional<Frame>& frame);
    // Ends the stream at an incomplete frame of available bytes; refuses a stream without a
    // whole frame. Returns false, for next() to return.
    bool endInside(std::size_t available, std::string reason);

    Source source_;
    std::string name_;
    std::int64_t size_;
    BitstreamFormat format_ = BitstreamFormat::g729;
    bool bigEndian_ = false;
    bool ended_ = false;
    std::vector<std::uint8_t> pending_;
    std::size_t position_ = 0;
    std::int64_t offset_ = 0;  // of pending_[position_] in the stream
    std::int64_t framesRead_ = 0;
    std::optional<StreamCut> cut_;
    std::string cutReason_;
};

}  // namespace kt46va::formats
