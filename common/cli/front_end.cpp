// The shared front end: parses the command line, walks the files, prints, picks the exit status.
#include "common/cli/front_end.h"

#include "common/cli/batch_list.h"
#include "common/cli/console.h"
#include "common/cli/signals.h"
#include "common/io/output_file.h"
#include "common/io/status.h"

namespace orlex {

int run_front_end(Program program, const std::vector<std::string>& args,
                  const ConvertFile& convert) {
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
  const Settings& s = cl.settings;
  const bool encoder = program == Program::encoder;
  bool all_clean = true;
  try {
    std::vector<FilePair> pairs;
    if (s.input_path.find('*') != std::string::npos) {
      pairs = list_batch(s.input_path, s.output_path, encoder ? ".wav" : ".orlex",
                         encoder ? ".orlex" : ".wav");
    } else {
      pairs.push_back({s.input_path, s.output_path});
    }
    for (const FilePair& p : pairs) {
      if (!s.overwrite && path_exists(p.output)) continue;  // skipped silently
      const orlex_status status = convert(s, p.input, p.output);
      if (status == ORLEX_DAMAGED) {
        all_clean = false;
      } else if (status != ORLEX_OK) {
        throw FileFailure(status);
      }
    }
  } catch (const FileFailure& failure) {
    print_line(failure.what());  // the run ends at the first file that fails
    return kExitFileFailure;
  }
  return all_clean ? kExitSuccess : kExitFileFailure;
}

}  // namespace orlex
