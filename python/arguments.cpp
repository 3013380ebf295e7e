#include "arguments.h"

#include <string>

#include "kt46va32ext.h"

namespace kt46va::python {

namespace {

// The value of a name among count names (of nameOf), or an error naming them all.
std::int32_t RequireName(py::handle value, const char* argument, std::int32_t count,
                         const char* (*nameOf)(std::int32_t)) {
    std::string accepted;
    for (std::int32_t index = 0; index < count; ++index) {
        accepted += std::string(index == 0 ? "" : index + 1 == count ? " or " : ", ") + "'" +
                    nameOf(index) + "'";
    }
    if (!PyUnicode_Check(value.ptr())) {
        throw py::type_error(std::string(argument) + ": expected " + accepted + ", got " +
                             TypeName(value));
    }
    std::string name = value.cast<std::string>();
    for (std::int32_t index = 0; index < count; ++index) {
        if (name == nameOf(index)) {
            return index;
        }
    }
    throw py::value_error(std::string(argument) + ": expected " + accepted + ", got " +
                          std::string(py::repr(value)));
}

}  // namespace

std::string TypeName(py::handle value) {
    return Py_TYPE(value.ptr())->tp_name;
}

double RequireNumber(py::handle value, const char* name, const char* expected) {
    if (!PyBool_Check(value.ptr()) && !PyUnicode_Check(value.ptr())) {
        double number = PyFloat_AsDouble(value.ptr());
        if (!(number == -1.0 && PyErr_Occurred())) {
            return number;
        }
        PyErr_Clear();
    }
    throw py::type_error(std::string(name) + ": expected " + expected + ", got " + TypeName(value));
}

std::int32_t RequireLevel(py::handle value) {
    return RequireName(value, "level", KT46VAX_LEVEL_COUNT, &KT46VAX_LevelName);
}

std::int32_t RequireConcealment(py::handle value) {
    return RequireName(value, "concealment", KT46VAX_CONCEALMENT_COUNT, &KT46VAX_ConcealmentName);
}

std::string ShapeText(const py::array& array) {
    std::string text = "(";
    for (py::ssize_t axis = 0; axis < array.ndim(); ++axis) {
        text += (axis > 0 ? ", " : "") + std::to_string(array.shape(axis));
    }
    return text + (array.ndim() == 1 ? ",)" : ")");
}

void RequireWholeFrames(std::size_t count, std::size_t unit, const char* name, const char* what) {
    std::size_t rest = count % unit;
    if (rest != 0) {
        throw py::value_error(
            std::string(name) + ": expected a multiple of " + std::to_string(unit) + " " + what +
            " (whole frames), got " + std::to_string(count) + "; the last " + std::to_string(rest) +
            ", from offset " + std::to_string(count - rest) + ", do not fill a frame");
    }
}

py::array_t<bool> RequireLostMask(py::handle lost, std::size_t frameCount) {
    if (lost.is_none()) {
        return py::array_t<bool>(0);
    }
    py::array mask = py::module_::import("numpy").attr("asarray")(lost);
    if (!py::array_t<bool>::check_(mask)) {
        throw py::type_error("lost: expected a boolean mask with one flag per frame, got " +
                             std::string(py::str(mask.dtype())) + " values");
    }
    if (mask.ndim() != 1 || static_cast<std::size_t>(mask.size()) != frameCount) {
        throw py::value_error("lost: expected one flag per frame, shape (" +
                              std::to_string(frameCount) + ",), got shape " + ShapeText(mask));
    }
    return py::array_t<bool, py::array::c_style>::ensure(mask);
}

std::span<const bool> FlagsOf(const py::array_t<bool>& mask) {
    return {mask.data(), static_cast<std::size_t>(mask.size())};
}

py::bytes NewBytes(std::size_t size) {
    PyObject* bytes = PyBytes_FromStringAndSize(nullptr, static_cast<py::ssize_t>(size));
    if (bytes == nullptr) {
        throw py::error_already_set();
    }
    return py::reinterpret_steal<py::bytes>(bytes);
}

std::span<std::uint8_t> BytesData(py::bytes& bytes) {
    return {reinterpret_cast<std::uint8_t*>(PyBytes_AS_STRING(bytes.ptr())),
            static_cast<std::size_t>(PyBytes_GET_SIZE(bytes.ptr()))};
}

ByteArgument::ByteArgument(py::handle value, const char* name) {
    if (!PyObject_CheckBuffer(value.ptr())) {
        throw py::type_error(std::string(name) +
                             ": expected bytes-like data (bytes, bytearray, memoryview), got " +
                             TypeName(value));
    }
    info_ = py::reinterpret_borrow<py::buffer>(value).request();
    if (info_.itemsize != 1) {
        throw py::type_error(std::string(name) + ": expected single bytes, got items of " +
                             std::to_string(info_.itemsize) + " bytes (format '" + info_.format +
                             "')");
    }
    if (info_.ndim != 1) {
        throw py::value_error(std::string(name) + ": expected a 1-D sequence of bytes, got " +
                              std::to_string(info_.ndim) + " dimensions");
    }
    auto count = static_cast<std::size_t>(info_.size);
    const auto* start = static_cast<const std::uint8_t*>(info_.ptr);
    if (info_.strides[0] == 1) {
        bytes_ = {start, count};
        return;
    }
    gathered_.resize(count);
    for (std::size_t i = 0; i < count; ++i) {
        gathered_[i] = start[static_cast<py::ssize_t>(i) * info_.strides[0]];
    }
    bytes_ = gathered_;
}

FrameBytes::FrameBytes(py::handle frames) : ByteArgument(frames, "frames") {
    RequireWholeFrames(bytes().size(), kFrameBytes, "frames", "bytes");
}

}  // namespace kt46va::python
