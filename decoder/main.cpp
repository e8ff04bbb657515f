// The decoder program: .orlex files in, WAV files out.
// SPDX-License-Identifier: MIT
#include <string>
#include <vector>

#include "common/cli/console.h"
#include "common/cli/front_end.h"
#include "include/orlex/orlex.hpp"

// Hands the arguments after the program name to the shared front end, with a callback that decodes
// one input into one output under the settings and turn it is given.
int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  return orlex::run_front_end(
      orlex::Program::decoder, args,
      [](const orlex::Settings& s, const std::string& input, const std::string& output,
         const orlex::FileTurn& turn) {
        orlex::api::DecodeOptions options;
        options.threads = s.threads;
        options.keep_existing = turn.keep_existing;
        options.before_output = turn.before_output;
        // Capturing turn by reference holds for the whole decode_file call, as turn belongs to the
        // caller.
        options.on_damage = [&turn](uint32_t block, uint32_t length) {
          turn.print(orlex::corruption_line(block, length));  // one whole line, any thread
        };
        return orlex::api::decode_file(input, output, options);
      });
}
