// Coverage-guided fuzzing of the bitstream reader with any bytes. The first byte chooses how the
// rest is read (bits 0-1: 0 or 3 recognise the format, 1 take plain frames, 2 take G.192) and
// how the byte source hands it over (bits 2-7: at most that many bytes a call plus one, the
// reader's contract being that only the end gives fewer than asked, so each call loops). Each
// input is read frame by frame and as a whole buffer, which must agree; what is read is then
// written and read again, which must give the same frames. Refusals are FormatErrors; anything
// else escaping, or a broken promise, aborts.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "formats/bitstream.h"
#include "formats/format_error.h"

namespace {

using kt46va::Frame;
using namespace kt46va::formats;

void Check(bool condition, const char* what) {
    if (condition) return;
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
}

std::optional<BitstreamFormat> FormatChosen(std::uint8_t control) {
    switch (control & 3) {
        case 1:
            return BitstreamFormat::g729;
        case 2:
            return BitstreamFormat::g192;
        default:
            return std::nullopt;
    }
}

struct Streamed {
    BitstreamFormat format;
    std::vector<std::uint8_t> frames;
    std::vector<std::uint8_t> lost;
    std::optional<StreamCut> cut;
    std::string warning;
};

// Reads through a source that hands the bytes over in pieces of at most piece bytes.
std::optional<Streamed> ReadStreamed(std::span<const std::uint8_t> bytes,
                                     std::optional<BitstreamFormat> format, std::size_t piece) {
    std::size_t position = 0;
    auto source = [&](void* buffer, std::size_t count) {
        std::size_t done = 0;
        while (done < count && position < bytes.size()) {
            std::size_t taken = std::min({count - done, piece, bytes.size() - position});
            std::memcpy(static_cast<std::uint8_t*>(buffer) + done, bytes.data() + position, taken);
            position += taken;
            done += taken;
        }
        return done;
    };
    try {
        BitstreamReader reader(source, "input", -1, format);
        Streamed streamed{reader.format(), {}, {}, {}, {}};
        std::optional<Frame> frame;
        while (reader.next(frame)) {
            Frame bits = frame.value_or(Frame{});
            streamed.frames.insert(streamed.frames.end(), bits.begin(), bits.end());
            streamed.lost.push_back(frame ? 0 : 1);
        }
        Check(!reader.next(frame), "the end stays the end");
        streamed.cut = reader.cut();
        streamed.warning = reader.cutWarning();
        return streamed;
    } catch (const FormatError&) {
        return std::nullopt;
    }
}

void CheckAgree(const Streamed& streamed, const BitstreamContents& whole) {
    Check(streamed.format == whole.format, "same format");
    Check(streamed.frames == whole.frames, "same frames");
    Check(streamed.lost == whole.lost, "same lost frames");
    Check(streamed.warning == whole.warning, "same warning");
    Check(streamed.cut.has_value() == whole.cut.has_value(), "same cut");
    if (streamed.cut && whole.cut) {
        Check(streamed.cut->offset == whole.cut->offset && streamed.cut->bytes == whole.cut->bytes,
              "the cut at the same offset, of the same bytes");
    }
}

void CheckContents(const BitstreamContents& contents, std::size_t size) {
    std::size_t count = contents.lost.size();
    Check(count > 0, "a stream that is read holds a whole frame");
    Check(contents.frames.size() == kt46va::frameBytes * count, "10 bytes a frame");
    Check(contents.format == BitstreamFormat::g729 || contents.format == BitstreamFormat::g192,
          "a bitstream format");
    // Plain frames take 10 bytes each; a G.192 frame at least its header.
    std::size_t least =
        contents.format == BitstreamFormat::g192 ? g192::kHeaderBytes : kt46va::frameBytes;
    Check(count * least <= size, "no more frames than the bytes hold");
    Check(contents.warning.empty() == !contents.cut, "a warning exactly for a cut");
    if (contents.cut) {
        Check(contents.cut->bytes > 0, "a cut holds bytes");
        Check(contents.cut->offset + contents.cut->bytes == static_cast<std::int64_t>(size),
              "the cut ends the stream");
    }
    for (std::size_t n = 0; n < count; ++n) {
        if (contents.lost[n]) {
            Check(std::all_of(contents.frames.begin() + static_cast<std::ptrdiff_t>(10 * n),
                              contents.frames.begin() + static_cast<std::ptrdiff_t>(10 * n + 10),
                              [](std::uint8_t byte) { return byte == 0; }),
                  "a lost frame's bytes are zero");
        }
    }
}

// Written as G.192 (and as plain frames when none is lost), the frames read back the same.
void CheckRewritten(const BitstreamContents& contents) {
    std::vector<std::uint8_t> g192 =
        WriteBitstream(contents.frames, contents.lost, BitstreamFormat::g192);
    BitstreamContents again = ReadBitstream(g192);
    Check(again.format == BitstreamFormat::g192, "written G.192 is recognised");
    Check(again.frames == contents.frames && again.lost == contents.lost, "G.192 round trip");
    Check(!again.cut, "written G.192 is whole");
    if (std::none_of(contents.lost.begin(), contents.lost.end(),
                     [](std::uint8_t entry) { return entry; })) {
        std::vector<std::uint8_t> plain =
            WriteBitstream(contents.frames, {}, BitstreamFormat::g729);
        Check(plain == contents.frames, "plain frames are written as they are");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    std::optional<BitstreamFormat> format = FormatChosen(data[0]);
    std::size_t piece = (data[0] >> 2) + 1u;
    std::span<const std::uint8_t> bytes(data + 1, size - 1);

    std::optional<Streamed> streamed = ReadStreamed(bytes, format, piece);
    std::optional<BitstreamContents> whole;
    try {
        whole = ReadBitstream(bytes, format, "input");
    } catch (const FormatError&) {
    }
    Check(streamed.has_value() == whole.has_value(), "both readings refuse alike");
    if (!whole) return 0;
    CheckAgree(*streamed, *whole);
    CheckContents(*whole, bytes.size());
    CheckRewritten(*whole);
    return 0;
}
