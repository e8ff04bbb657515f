// The encoder program: WAV files in, .orlex files out.
// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include "common/cli/front_end.h"
#include "include/orlex/orlex.hpp"

// Hands the command line to the shared front end with a callback that encodes one input path to
// one output path. The callback copies the settings and the file's turn into the options for
// encode_file, and the front end's result becomes the exit status.
int main(int argc, char** argv) {
  // Starting at argv + 1 leaves out the program name.
  const std::vector<std::string> args(argv + 1, argv + argc);
  return orlex::run_front_end(orlex::Program::encoder, args,
                              [](const orlex::Settings& s, const std::string& input,
                                 const std::string& output, const orlex::FileTurn& turn) {
                                orlex::api::EncodeOptions options;
                                options.fast = s.fast;
                                options.threads = s.threads;
                                options.keep_existing = turn.keep_existing;
                                options.before_output = turn.before_output;
                                return orlex::api::encode_file(input, output, options);
                              });
}
