// Process-wide signal handling of the programs (the library never touches signals).
// SPDX-License-Identifier: MIT
#pragma once

namespace orlex {

// For programs: makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove the temporary file
// of the output being written before they end the process, and turns a file-size
// limit (SIGXFSZ) and a pipe without a reader (SIGPIPE) into failed writes.
void remove_temporary_output_on_signals();

}  // namespace orlex
