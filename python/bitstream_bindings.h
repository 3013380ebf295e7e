// The module's bitstream functions, read_bitstream and write_bitstream, over the formats library
// that the command-line tool reads and writes its bitstream files with.
#pragma once

#include <pybind11/pybind11.h>

namespace kt46va::python {

void RegisterBitstreamFunctions(pybind11::module_& module);

}  // namespace kt46va::python
