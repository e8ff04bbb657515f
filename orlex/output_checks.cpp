// Checks of an output path against its input and what stands at it.
// SPDX-License-Identifier: MIT
#include "orlex/output_checks.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/io/output_safety.h"
#include "common/io/status.h"

namespace orlex::tool {

// Settles the cheapest answer first: nothing at the path means it may be written. The refusals
// that `force` cannot lift come next, and the plain "exists" refusal is last, so -f skips that one
// alone.
std::string refuse_output(const std::string& input, const std::string& output, Command command,
                          bool force) {
  struct stat link {};
  // lstat reports a dangling link as an existing entry; stat would give ENOENT and let it pass
  // unchecked.
  if (lstat(output.c_str(), &link) != 0) {
    if (errno == ENOENT) return "";
    return "the output " + output + " could not be checked: " + std::strerror(errno);
  }
  const orlex_status refusal =
      check_output(command == Command::encode ? Conversion::encode : Conversion::decode,
                   input == "-" ? "" : input, output);
  if (refusal != ORLEX_OK) return std::string(status_message(refusal));
  struct stat st {};
  if (stat(output.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
    return "the output " + output + " is a folder";
  if (!force) return "the output " + output + " exists (-f replaces it)";
  return "";
}

}  // namespace orlex::tool
