#include "bitstream_bindings.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "arguments.h"
#include "formats/bitstream.h"
#include "formats/format_error.h"

namespace kt46va::python {

namespace {

// What read_bitstream calls its input in messages, and how it advises on an audio file.
constexpr const char* kInputName = "data";
constexpr formats::ReaderAdvice kAdvice{"encode its samples with kt46va32.encode()",
                                        "give format=\"g729\""};

// "g729" or "g192"; None (where allowed) recognises the format as the reader does.
std::optional<formats::BitstreamFormat> RequireFormat(py::handle format, bool noneAllowed) {
    if (noneAllowed && format.is_none()) {
        return std::nullopt;
    }
    std::optional<formats::BitstreamFormat> named;
    if (PyUnicode_Check(format.ptr())) {
        named = formats::BitstreamFormatNamed(format.cast<std::string>());
    }
    if (!named || *named == formats::BitstreamFormat::pcap) {
        throw py::value_error(std::string("format: expected \"g729\" or \"g192\"") +
                              (noneAllowed ? " or None" : "") + ", got " +
                              std::string(py::repr(format)));
    }
    return named;
}

py::tuple ReadBitstream(py::handle data, py::handle format) {
    if (PyUnicode_Check(data.ptr())) {
        throw py::type_error(
            "data: expected the bytes of a bitstream, got str (read a file with "
            "pathlib.Path(name).read_bytes())");
    }
    std::optional<formats::BitstreamFormat> chosen = RequireFormat(format, true);
    // Any length of bytes is taken here; the reader judges whether they make whole frames.
    ByteArgument bytes(data, kInputName);
    formats::BitstreamContents contents;
    try {
        py::gil_scoped_release release;
        contents = formats::ReadBitstream(bytes.bytes(), chosen, kInputName, kAdvice);
    } catch (const formats::FormatError& error) {
        throw py::value_error(error.what());
    }
    if (!contents.warning.empty() &&
        PyErr_WarnEx(PyExc_UserWarning, contents.warning.c_str(), 2) != 0) {
        throw py::error_already_set();
    }
    py::bytes frameBytes = NewBytes(contents.frames.size());
    std::copy(contents.frames.begin(), contents.frames.end(), BytesData(frameBytes).begin());
    py::array_t<bool> lost(static_cast<py::ssize_t>(contents.lost.size()));
    std::transform(contents.lost.begin(), contents.lost.end(), lost.mutable_data(),
                   [](std::uint8_t flag) { return flag != 0; });
    return py::make_tuple(frameBytes, lost);
}

py::bytes WriteBitstream(py::handle frames, py::handle lost, py::handle format) {
    FrameBytes bytes(frames);
    py::array_t<bool> mask = RequireLostMask(lost, bytes.frameCount());
    formats::BitstreamFormat chosen = *RequireFormat(format, false);
    std::span<const bool> flags = FlagsOf(mask);
    if (chosen == formats::BitstreamFormat::g729 &&
        std::find(flags.begin(), flags.end(), true) != flags.end()) {
        throw py::value_error(
            "lost: plain g729 frames cannot mark a frame lost; write format=\"g192\", or leave "
            "the lost frames out");
    }
    std::vector<std::uint8_t> marks(flags.begin(), flags.end());
    std::vector<std::uint8_t> written;
    {
        py::gil_scoped_release release;
        written = formats::WriteBitstream(bytes.bytes(), marks, chosen);
    }
    py::bytes result = NewBytes(written.size());
    std::copy(written.begin(), written.end(), BytesData(result).begin());
    return result;
}

}  // namespace

void RegisterBitstreamFunctions(py::module_& module) {
    module.def(
        "read_bitstream", &ReadBitstream, py::arg("data"), py::arg("format") = py::none(),
        R"(read_bitstream(data: bytes, format: str | None = None) -> tuple[bytes, numpy.ndarray]

Reads the frames of a G.729 bitstream file, as 'kt46va decode' reads it.

data: the bytes of the file (bytes-like). It is read as G.192 when it starts with a G.192
    sync word, in either byte order, and as plain 10-byte frames otherwise; bytes that start
    as an audio file does are refused.
format: None to recognise the format so, or "g729" or "g192" to read the data as that.
Returns (frames, lost): the frames as bytes, 10 per frame (a lost frame as 10 zero bytes),
and a boolean array with one flag per frame, True where G.192 marks the frame lost (the
sync word 0x6B20, or a length other than 80). decode(frames, lost=lost) decodes them.
Data that ends inside a frame keeps its whole frames, and a UserWarning says how many bytes
of the cut frame were left out, as the tool warns. Raises ValueError for data that is not a
bitstream, naming the byte offset where it stops making sense.)");

    module.def(
        "write_bitstream", &WriteBitstream, py::arg("frames"), py::arg("lost") = py::none(),
        py::arg("format") = "g192",
        R"(write_bitstream(frames: bytes, lost: numpy.ndarray | None = None, format: str = "g192") -> bytes

Writes frames as the bytes of a bitstream file, as 'kt46va encode' writes it.

frames: bytes-like data of 10 bytes per frame.
lost: None, or a boolean mask with one flag per frame; a flagged frame is written marked
    lost (the G.192 sync word 0x6B20, its bits kept in place).
format: "g192" (ITU-T G.192 words, 16-bit little-endian) or "g729" (the frames back to
    back, which cannot mark a frame lost: ValueError if lost flags one).
Returns bytes; read_bitstream reads them back.)");
}

}  // namespace kt46va::python
