// Checks of an output path against its input and what stands at it.
// SPDX-License-Identifier: MIT
#include "orlex/output_checks.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "common/io/output_file.h"
#include "common/io/output_safety.h"
#include "common/io/status.h"

namespace orlex::tool {

std::string refuse_output(const std::string& input, const std::string& output, Command command,
                          bool force) {
  struct stat link {};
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
  // A pipe, a terminal or /dev/null keeps nothing: never an existing output.
  if (!force && output_exists(output)) return "the output " + output + " exists (-f replaces it)";
  return "";
}

namespace {

// What kind of file a path names, for a refusal ("" for a regular file, a missing one when
// `may_be_missing`).
std::string unverifiable_kind(const std::string& path, bool may_be_missing) {
  if (path == "-") return "standard input or output";
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return may_be_missing || errno != ENOENT ? "" : "missing";
  if (S_ISREG(st.st_mode)) return "";
  if (S_ISFIFO(st.st_mode)) return "a FIFO or pipe";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISDIR(st.st_mode)) return "";  // refused as a folder by the job itself
  return "not a regular file";
}

}  // namespace

std::string refuse_unverifiable(const ToolOptions& o, const std::vector<Job>& jobs) {
  if (!o.verify) return "";
  const std::string option = o.delete_input ? "--delete-input" : "--verify";
  for (const Job& job : jobs) {
    for (const bool input : {true, false}) {
      const std::string& path = input ? job.input : job.output;
      const std::string kind = unverifiable_kind(path, !input);
      if (kind.empty() || kind == "missing") continue;
      return option + " needs regular files on both sides: " +
             (path == "-"
                  ? std::string(input ? "standard input" : "standard output")
                  : "the " + std::string(input ? "input " : "output ") + path + " is " + kind);
    }
  }
  return "";
}

bool MadeOutputs::made(const struct stat& st) const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return files_.count({st.st_dev, st.st_ino}) > 0;
}

bool MadeOutputs::made(const std::string& path) const {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && made(st);
}

void MadeOutputs::add(const struct stat& st) {
  const std::lock_guard<std::mutex> lock(mutex_);
  files_.insert({st.st_dev, st.st_ino});
}

}  // namespace orlex::tool
