#include "formats/bitstream_buffer.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "formats/bitstream_writer.h"

namespace kt46va::formats {

BitstreamContents ReadBitstream(std::span<const std::uint8_t> bytes,
                                std::optional<BitstreamFormat> format, const std::string& name,
                                const ReaderAdvice& advice) {
    std::size_t position = 0;
    auto source = [bytes, &position](void* buffer, std::size_t count) {
        std::size_t taken = std::min(count, bytes.size() - position);
        if (taken > 0) {  // an empty span may have no data at all
            std::memcpy(buffer, bytes.data() + position, taken);
        }
        position += taken;
        return taken;
    };
    BitstreamReader reader(source, name, static_cast<std::int64_t>(bytes.size()), format, advice);
    BitstreamContents contents;
    contents.format = reader.format();
    contents.bigEndian = reader.bigEndian();
    std::int64_t expected = reader.expectedFrames();
    contents.frames.reserve(static_cast<std::size_t>(expected) * frameBytes);
    contents.lost.reserve(static_cast<std::size_t>(expected));
    std::optional<Frame> frame;
    while (reader.next(frame)) {
        Frame bits = frame.value_or(Frame{});
        contents.frames.insert(contents.frames.end(), bits.begin(), bits.end());
        contents.lost.push_back(frame ? 0 : 1);
    }
    contents.cut = reader.cut();
    contents.warning = reader.cutWarning();
    return contents;
}

std::vector<std::uint8_t> WriteBitstream(std::span<const std::uint8_t> frames,
                                         std::span<const std::uint8_t> lost,
                                         BitstreamFormat format) {
    if (format != BitstreamFormat::g729 && format != BitstreamFormat::g192) {
        throw std::invalid_argument("a bitstream is written as g729 or g192");
    }
    if (frames.size() % frameBytes != 0) {
        throw std::invalid_argument(std::to_string(frames.size()) +
                                    " bytes is not a whole number of 10-byte frames");
    }
    std::size_t count = frames.size() / frameBytes;
    if (!lost.empty() && lost.size() != count) {
        throw std::invalid_argument("lost has " + std::to_string(lost.size()) + " entries for " +
                                    std::to_string(count) + " frames");
    }
    bool anyLost = std::any_of(lost.begin(), lost.end(), [](std::uint8_t entry) { return entry; });
    if (anyLost && format == BitstreamFormat::g729) {
        throw std::invalid_argument("plain g729 frames cannot mark a frame lost; write g192");
    }
    std::vector<std::uint8_t> bytes;
    bytes.reserve(count * (format == BitstreamFormat::g192 ? g192::kFrameSize : frameBytes));
    for (std::size_t n = 0; n < count; ++n) {
        Frame frame;
        std::copy_n(frames.begin() + static_cast<std::ptrdiff_t>(n * frameBytes), frameBytes,
                    frame.begin());
        if (anyLost && lost[n]) {
            AppendLostG192Frame(frame, bytes);
        } else {
            AppendFrame(frame, format, bytes);
        }
    }
    return bytes;
}

}  // namespace kt46va::formats
