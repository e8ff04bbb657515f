// Listing the files of a run and naming their outputs.
// SPDX-License-Identifier: MIT
#include "orlex/input_list.h"

#include <filesystem>
#include <system_error>

#include "common/cli/batch_list.h"

namespace orlex::tool {
namespace fs = std::filesystem;

namespace {

// Every command but encode gets ".wav"; list_jobs asks for output names only when encoding or
// decoding.
std::string output_extension(Command command) {
  return command == Command::encode ? ".orlex" : ".wav";
}

// The file's output path below `base`: -d FOLDER, or the input's own folder.
std::string place_output(const ToolOptions& o, const std::string& input,
                         const std::string& below_folder) {
  // The order decides: -o wins over all else, and standard input goes to standard output even when
  // -d is given.
  if (!o.output.empty()) return o.output;
  if (input == kStandardStream) return kStandardStream;
  if (o.folder.empty()) return output_name(input, o.command);
  // With -d out, "a/b.wav" found below a folder argument becomes "out/a/b.orlex" when encoding.
  // `below_folder` must be relative, because joining an absolute path would discard the -d folder.
  return (fs::path(o.folder) / output_name(below_folder, o.command)).string();
}

// The matching files below `folder`, as paths below it, sorted; false when it cannot be listed.
bool walk_folder(const std::string& folder, const std::string& extension,
                 std::vector<std::string>& found, const ListFailure& passed_over) {
  std::vector<FoundFile> files;
  const ListingRule rule{.any_case = true, .recursive = true, .needs_stem = true};
  // A result that tests true means failure; `found` is then left as it was.
  if (list_folder(folder, extension, rule, files)) return false;
  for (const FoundFile& file : files) {
    if (file.kind == FoundFile::Kind::file) {
      found.push_back(file.path);
    } else if (file.kind == FoundFile::Kind::dangling && passed_over) {
      // Reached only when a callback was given: calling an empty std::function would throw.
      // Entries of other kinds are dropped without a word.
      passed_over((fs::path(folder) / file.path).string(), "a link to nothing, passed over");
    }
  }
  return true;
}

}  // namespace

std::string input_extension(Command command) {
  return command == Command::encode ? ".wav" : ".orlex";
}

std::string output_name(const std::string& name, Command command) {
  const std::string in = input_extension(command);
  std::string stem = name;
  const size_t slash = name.rfind('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  // Compares only the part after the last slash, so a name that is nothing but the extension keeps
  // it. "a/Song.WAV" has 8 characters there, more than 4, and becomes "a/Song.orlex"; ".wav" has
  // just 4 and becomes ".wav.orlex".
  if (name.size() - base > in.size() && ends_in(name, in, true))
    stem.resize(name.size() - in.size());
  return stem + output_extension(command);
}

std::vector<Job> list_jobs(const ToolOptions& o, const ListFailure& failed,
                           const ListFailure& passed_over) {
  const bool converting = o.command == Command::encode || o.command == Command::decode;
  std::vector<Job> jobs;
  for (const std::string& arg : o.files) {
    std::error_code ec;
    // With `ec`, is_directory returns false instead of throwing, so a path that does not exist
    // still becomes a job here.
    if (arg == kStandardStream || !fs::is_directory(arg, ec)) {
      const std::string below = fs::path(arg).filename().string();
      jobs.push_back({arg, converting ? place_output(o, arg, below) : ""});
      continue;
    }
    if (!o.recursive) {
      failed(arg, "is a folder (-r takes the files below it)");
      continue;
    }
    std::vector<std::string> found;
    if (!walk_folder(arg, input_extension(o.command), found, passed_over)) {
      failed(arg, "the folder could not be listed");
      continue;
    }
    // An empty `found` adds no job and tells no failure. `input` includes the folder argument so
    // it can be opened, while `below` leaves it out for placing under -d.
    for (const std::string& below : found) {
      const std::string input = (fs::path(arg) / below).string();
      jobs.push_back({input, converting ? place_output(o, input, below) : ""});
    }
  }
  return jobs;
}

}  // namespace orlex::tool
