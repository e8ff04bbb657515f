// Listing the files of a run and naming their outputs.
// SPDX-License-Identifier: MIT
#include "orlex/input_list.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "common/cli/batch_list.h"

namespace orlex::tool {
namespace fs = std::filesystem;

namespace {

bool ends_with_ignoring_case(const std::string& text, const std::string& suffix) {
  if (text.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), text.end() - static_cast<long>(suffix.size()),
                    [](char a, char b) {
                      const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
                      return lower(a) == lower(b);
                    });
}

std::string output_extension(Command command) {
  return command == Command::encode ? ".orlex" : ".wav";
}

// The file's output path below `base`: -d FOLDER, or the input's own folder.
std::string place_output(const ToolOptions& o, const std::string& input,
                         const std::string& below_folder) {
  if (!o.output.empty()) return o.output;
  if (input == kStandardStream) return kStandardStream;
  if (o.folder.empty()) return output_name(input, o.command);
  return (fs::path(o.folder) / output_name(below_folder, o.command)).string();
}

// The matching files below `folder`, as paths below it, sorted; false when it cannot be listed.
bool walk_folder(const std::string& folder, const std::string& extension,
                 std::vector<std::string>& found, const ListFailure& passed_over) {
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::none, ec), end;
  if (ec) return false;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    const std::string name = it->path().filename().string();
    std::error_code kind_ec;
    if (!ends_with_ignoring_case(name, extension) || name.size() == extension.size()) continue;
    if (!it->is_regular_file(kind_ec)) {  // follows a link to a file
      if (passed_over && is_dangling_link(it->path().string()))
        passed_over(it->path().string(), "a link to nothing, passed over");
      continue;
    }
    found.push_back(it->path().lexically_relative(folder).string());
  }
  std::sort(found.begin(), found.end());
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
  if (name.size() - base > in.size() && ends_with_ignoring_case(name, in))
    stem.resize(name.size() - in.size());
  return stem + output_extension(command);
}

std::vector<Job> list_jobs(const ToolOptions& o, const ListFailure& failed,
                           const ListFailure& passed_over) {
  const bool converting = o.command == Command::encode || o.command == Command::decode;
  std::vector<Job> jobs;
  for (const std::string& arg : o.files) {
    std::error_code ec;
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
    for (const std::string& below : found) {
      const std::string input = (fs::path(arg) / below).string();
      jobs.push_back({input, converting ? place_output(o, input, below) : ""});
    }
  }
  return jobs;
}

}  // namespace orlex::tool
