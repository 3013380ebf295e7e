#pragma once

#include <pybind11/pybind11.h>

namespace kt46va::python {

// Adds capture_streams and decode_capture, which read packet captures of calls as
// 'kt46va streams' and 'kt46va decode' do, to the module.
void RegisterCaptureFunctions(pybind11::module_& module);

}  // namespace kt46va::python
