// The codec's own message lines as Python warnings of the module's class CodecWarning, a
// UserWarning, so that users can filter them; they never reach standard output.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <map>
#include <string>

#include "signal_chain.h"

namespace kt46va::python {

namespace py = pybind11;

// Adds the class CodecWarning to the module.
void RegisterCodecWarning(py::module_& module);

// Warns once for each kind of line the codec gave (as CodecMessages::take gives them), with how
// often it came; with the interpreter lock held. Throws error_already_set when a warnings
// filter turns the warning into an error.
void WarnOfCodecMessages(const std::map<std::string, std::size_t>& lines);

}  // namespace kt46va::python
