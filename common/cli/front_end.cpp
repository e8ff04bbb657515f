// The shared front end: parses the command line, walks the files, prints, picks the exit status.
// SPDX-License-Identifier: MIT
#include "common/cli/front_end.h"

#include <unistd.h>

#include <cstring>

#include "common/cli/batch_list.h"
#include "common/cli/console.h"
#include "common/cli/signals.h"
#include "common/io/output_file.h"
#include "common/io/output_safety.h"
#include "common/io/slot_memory.h"
#include "common/io/status.h"

namespace orlex {

namespace {

// The path that a failure is about: the input for what its reading found, the
// output for what creating or writing it found.
bool about_the_input(orlex_status status) {
  switch (status) {
    case ORLEX_DAMAGED:
    case ORLEX_OUT_OF_MEMORY:
      return true;
    default:
      return (status >= ORLEX_WAV_COULD_NOT_READ && status < ORLEX_OUTPUT_NOT_CREATED) ||
             status >= ORLEX_WAV_CHUNK_BEFORE_FORMAT;
  }
}

// The reason on the line of standard error: the system's, where there is one.
std::string reason_of(const FileFailure& failure) {
  if (failure.system_error() != 0) return std::strerror(failure.system_error());
  return failure.what();
}

// The path that the line on standard error names.
std::string failed_path(orlex_status status, const Settings& s, const FilePair* current) {
  if (status == ORLEX_FOLDER_NOT_LISTED) {
    const size_t star = s.input_path.find('*');
    return star == 0 ? std::string(1, '.') : s.input_path.substr(0, star);
  }
  if (!current) return s.input_path;
  return about_the_input(status) ? current->input : current->output;
}

}  // namespace

int run_front_end(Program program, const std::vector<std::string>& args,
                  const ConvertFile& convert) {
  open_missing_standard_streams();
  const CommandLine cl = parse_command_line(program, args);
  switch (cl.action) {
    case CommandLine::Action::usage:
    case CommandLine::Action::usage_error:
      for (const std::string& line : usage_lines(program)) print_line(line);
      return cl.action == CommandLine::Action::usage ? kExitSuccess : kExitUsageError;
    case CommandLine::Action::parameter_error:
      print_line(kParameterErrorLine);
      return kExitUsageError;
    case CommandLine::Action::run:
      break;
  }
  remove_temporary_output_on_signals();
  keep_slot_memory_between_runs();  // one file after another: each reuses the last one's slots
  const Settings& s = cl.settings;
  const bool encoder = program == Program::encoder;
  const std::string_view name = encoder ? "encoder" : "decoder";
  const Conversion conversion = encoder ? Conversion::encode : Conversion::decode;
  bool all_clean = true;
  std::vector<FilePair> pairs;
  const FilePair* current = nullptr;  // into pairs, which outlives the handler
  try {
    if (s.input_path.find('*') != std::string::npos) {
      pairs = list_batch(s.input_path, s.output_path, encoder ? ".wav" : ".orlex",
                         encoder ? ".orlex" : ".wav");
    } else {
      pairs.push_back({s.input_path, s.output_path});
    }
    for (const FilePair& p : pairs) {
      current = &p;
      const bool exists = path_exists(p.output);
      if (!s.overwrite && exists) continue;  // skipped silently
      const orlex_status refusal = check_output(conversion, p.input, p.output);
      if (refusal != ORLEX_OK) throw FileFailure(refusal);
      // Lines printed into the output's own file would become part of it.
      messages_to_stderr(names_open_file(p.output, STDOUT_FILENO));
      const orlex_status status = convert(s, p.input, p.output, exists);
      if (status == ORLEX_OUTPUT_APPEARED) {  // someone else's meanwhile: skipped
        messages_to_stderr(false);
        continue;
      }
      if (status == ORLEX_DAMAGED) {
        all_clean = false;
        print_error_line(name, p.input, status_message(status));
      } else if (status != ORLEX_OK) {
        throw FileFailure(status, last_system_error());
      }
      messages_to_stderr(false);
    }
  } catch (const FileFailure& failure) {
    print_line(failure.what());  // the run ends at the first file that fails
    print_error_line(name, failed_path(failure.status(), s, current), reason_of(failure));
    return kExitFileFailure;
  }
  return all_clean ? kExitSuccess : kExitFileFailure;
}

}  // namespace orlex
