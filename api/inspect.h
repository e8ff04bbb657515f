// Inspection of an .orlex file: its header and the lengths of its records, no frame decoded.
// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>

#include "include/orlex/orlex.h"

namespace orlex::api {

// Fill `info` from the file at `path` or the image orlex[0..size). Return ORLEX_OK when the
// header could be read (record damage is told in `info`), else the header's refusal. Record
// lengths are checked against the range a record can have and against the end of the input
// before they are followed; nothing outside the input is read. Throws FileFailure only for a
// read error of the file.
orlex_status inspect_file(const char* path, orlex_info& info);
orlex_status inspect_buffer(const uint8_t* orlex, size_t size, orlex_info& info);

}  // namespace orlex::api
