// The orlex program: test, inspect, encode and decode files over the library.
// SPDX-License-Identifier: MIT
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/cli/signals.h"
#include "include/orlex/orlex.hpp"
#include "orlex/commands.h"
#include "orlex/input_list.h"
#include "orlex/output_checks.h"
#include "orlex/tool_console.h"
#include "orlex/tool_options.h"

namespace {

// Turns the argument list into options and jobs, runs the one chosen command over them and maps
// the outcome to an exit status. Help, version and usage errors return before any job is listed.
// The job listing and the command share one console, and the failures counted there decide between
// status 0 and 1.
constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The end of a run that printed on standard output only: a write that failed (a full disk, a
// closed pipe) is a failure, with the system's reason.
int finished_output() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return kExitSuccess;
  std::fprintf(stderr, "orlex: standard output could not be written: %s\n",
               std::strerror(errno ? errno : EIO));
  return kExitFailure;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace orlex::tool;
  const std::vector<std::string> args(argv + 1, argv + argc);
  const ParsedCommandLine cl = parse_tool_command_line(args, ORLEX_LEVEL_BEST);
  switch (cl.action) {
    case ParsedCommandLine::Action::help:
      std::fputs(usage_text().c_str(), stdout);
      return finished_output();
    case ParsedCommandLine::Action::version:
      std::printf("orlex %s\n", orlex_version_string());
      return finished_output();
    case ParsedCommandLine::Action::usage_error:
      std::fprintf(stderr, "orlex: %s\nTry 'orlex --help' for more information.\n",
                   cl.error.c_str());
      return kExitUsage;
    case ParsedCommandLine::Action::run:
      break;
  }
  const ToolOptions& o = cl.options;
  orlex::remove_temporary_output_on_signals();
  ToolConsole console(!o.quiet && isatty(STDERR_FILENO));
  const std::vector<Job> jobs = list_jobs(
      o,
      [&console](const std::string& path, const std::string& reason) {
        console.failure(path, reason);
      },
      [&console](const std::string& path, const std::string& text) { console.notice(path, text); });
  // What the options promise must be checkable for every file before any is touched.
  const std::string unverifiable = refuse_unverifiable(o, jobs);
  if (!unverifiable.empty()) {
    std::fprintf(stderr, "orlex: %s\nTry 'orlex --help' for more information.\n",
                 unverifiable.c_str());
    return kExitUsage;
  }
  switch (o.command) {
    case Command::test:
      run_test(o, jobs, console);
      break;
    case Command::info:
      run_info(o, jobs, console);
      break;
    case Command::encode:
    case Command::decode:
      run_convert(o, jobs, console);
      break;
    case Command::none:
      break;
  }
  if (console.stdout_error()) {
    std::fprintf(stderr, "orlex: standard output could not be written: %s\n",
                 std::strerror(console.stdout_error()));
    return kExitFailure;
  }
  return console.any_failure() ? kExitFailure : kExitSuccess;
}
