#include "codec_warnings.h"

#include <string>

namespace kt46va::python {

namespace {

// Set once, when the module is imported; the module keeps the class alive.
PyObject* codecWarning = nullptr;

}  // namespace

void RegisterCodecWarning(py::module_& module) {
    codecWarning = PyErr_NewExceptionWithDoc(
        "kt46va32.CodecWarning",
        "A line the codec itself reports while coding: 'warning LSP Low' (or High) says that "
        "the lowest (or highest) line spectral frequency of a frame lay beyond its bound and "
        "was moved to it. The speech is coded all the same.",
        PyExc_UserWarning, nullptr);
    if (codecWarning == nullptr) {
        throw py::error_already_set();
    }
    module.add_object("CodecWarning", codecWarning);
}

// Level 2: the warning points at the caller of the package's function, not at the function.
void WarnOfCodecMessages(const std::map<std::string, std::size_t>& lines) {
    for (const auto& [line, count] : lines) {
        std::string text = "the codec reported '" + line + "' " +
                           (count == 1 ? std::string("once") : std::to_string(count) + " times");
        if (PyErr_WarnEx(codecWarning, text.c_str(), 2) != 0) {
            throw py::error_already_set();
        }
    }
}

}  // namespace kt46va::python
