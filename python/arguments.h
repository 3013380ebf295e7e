// Checks of what Python passes to the module, shared by its bindings: each wrong argument gets a
// TypeError or ValueError of one line that names the argument, what was expected and what came.
#pragma once

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "signal_chain.h"

namespace kt46va::python {

namespace py = pybind11;

// The type of a value as Python names it, for messages.
std::string TypeName(py::handle value);
// A real number (int, float or anything with __float__); bool and str are refused, as they are
// never meant as one. expected says what the argument takes, for the TypeError.
double RequireNumber(py::handle value, const char* name, const char* expected);
// An array's shape as Python writes it: (3,) or (2, 5).
std::string ShapeText(const py::array& array);

// An encoder level given by its name ("standard", "high", "best"); a concealment likewise
// ("standard", "enhanced"). Another str is a ValueError and another type a TypeError, each
// naming the accepted values.
std::int32_t RequireLevel(py::handle value);
std::int32_t RequireConcealment(py::handle value);

// Throws ValueError unless count is a multiple of unit, the size of one frame in what count
// measures (samples or bytes); name and what are for the message.
void RequireWholeFrames(std::size_t count, std::size_t unit, const char* name, const char* what);

// The bytes of a bytes-like argument: bytes, bytearray, memoryview, a uint8 array and so on.
// Bytes that lie apart in memory (a strided array or memoryview) are gathered into a copy, which
// holds them as long as the result is used. name is the argument's name for messages.
class ByteArgument {
public:
    ByteArgument(py::handle value, const char* name);

    std::span<const std::uint8_t> bytes() const { return bytes_; }

private:
    py::buffer_info info_;
    std::vector<std::uint8_t> gathered_;
    std::span<const std::uint8_t> bytes_;
};

// Frames given as bytes-like data: a whole number of 10-byte frames.
class FrameBytes : public ByteArgument {
public:
    explicit FrameBytes(py::handle frames);

    std::size_t frameCount() const { return bytes().size() / kFrameBytes; }
};

// An empty mask when lost is None; otherwise one flag per frame (TypeError or ValueError if not).
py::array_t<bool> RequireLostMask(py::handle lost, std::size_t frameCount);
std::span<const bool> FlagsOf(const py::array_t<bool>& mask);

// A bytes object of size bytes, to be filled through BytesData.
py::bytes NewBytes(std::size_t size);
std::span<std::uint8_t> BytesData(py::bytes& bytes);

}  // namespace kt46va::python
