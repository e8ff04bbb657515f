// `orlex encode` and `orlex decode`: each job checked, converted, verified, given its input's
// permission bits and times, and its input removed on request.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <set>

#include "common/io/output_file.h"
#include "common/io/status.h"
#include "include/orlex/orlex.hpp"
#include "orlex/commands.h"
#include "orlex/damage_list.h"
#include "orlex/fd_stream.h"
#include "orlex/output_checks.h"
#include "orlex/verify.h"

namespace orlex::tool {
namespace {

struct Failure {
  std::string path;
  std::string reason;
};
using Outcome = std::optional<Failure>;

bool is_standard(const std::string& path) {
  return path == kStandardStream;
}

// The run of one conversion through the library; ORLEX_OK, ORLEX_DAMAGED or the failure.
class ConversionRun {
 public:
  ConversionRun(const ToolOptions& o, const Job& job, ToolConsole& console)
      : o_(o), job_(job), console_(console) {}

  api::Status run(uint64_t total) {
    console_.begin_file(job_.input, total);
    api::Status status;
    try {
      status = is_standard(job_.input) || is_standard(job_.output) ? run_stream() : run_files();
    } catch (const FileFailure& failure) {  // the output file of a stream run
      status = failure.status();
    }
    console_.end_file();
    return status;
  }
  std::string damage_text() { return damage_.text(); }
  // What a failed stream call means here: the standard streams have no library message.
  std::string reason(api::Status status) const {
    if (status == ORLEX_READ_FAILED) return "the input could not be read";
    if (status == ORLEX_WRITE_FAILED) return "standard output could not be written";
    return api::message(status);
  }

 private:
  bool encoding() const { return o_.command == Command::encode; }

  api::EncodeOptions encode_options() {
    api::EncodeOptions e;
    e.fast = o_.fast;
    e.level = o_.level;
    e.threads = o_.threads;
    e.progress = progress();
    e.keep_existing = !o_.force;  // an output that appears meanwhile is someone else's
    return e;
  }

  api::DecodeOptions decode_options() {
    api::DecodeOptions d;
    d.threads = o_.threads;
    d.on_damage = [this](uint32_t block, uint32_t) { damage_.add(block); };
    d.progress = progress();
    d.keep_existing = !o_.force;
    return d;
  }

  api::ProgressFn progress() {
    return [this](uint64_t done, uint64_t) {
      console_.advance(done);
      return false;
    };
  }

  // File to file: the library's own safe output path.
  api::Status run_files() {
    return encoding() ? api::encode_file(job_.input, job_.output, encode_options())
                      : api::decode_file(job_.input, job_.output, decode_options());
  }

  // Standard input or output on one side: the streaming calls, a file output through the same
  // temporary file and rename.
  api::Status run_stream() {
    FdInput in;
    if (!in.open(job_.input))
      return encoding() ? ORLEX_WAV_COULD_NOT_READ : ORLEX_CONTAINER_COULD_NOT_READ;
    const api::ReadFn read = [&in](void* buffer, size_t size) { return in.read(buffer, size); };
    std::optional<OutputFile> file;
    if (!is_standard(job_.output)) file.emplace(job_.output);
    const api::WriteFn write = [&file](const void* data, size_t size) {
      if (!file) return write_all(STDOUT_FILENO, data, size);
      file->write(static_cast<const uint8_t*>(data), size);
      return true;
    };
    const api::Status status = encoding() ? api::encode_stream(read, write, encode_options())
                                          : api::decode_stream(read, write, decode_options());
    if (file && api::complete(status)) file->finish();
    return status;
  }

  const ToolOptions& o_;
  const Job& job_;
  ToolConsole& console_;
  DamageList damage_;
};

// The input's permission bits, access and modification times onto a regular output file.
void keep_metadata(const struct stat& input, const std::string& output) {
  struct stat st {};
  if (stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  chmod(output.c_str(), input.st_mode & 0777);
  const struct timespec times[2] = {input.st_atim, input.st_mtim};
  utimensat(AT_FDCWD, output.c_str(), times, 0);
}

// Converts one job; `written` gathers the outputs the run has made.
Outcome convert_one(const ToolOptions& o, const Job& job, ToolConsole& console,
                    std::set<std::string>& written) {
  const bool encoding = o.command == Command::encode;
  struct stat input {};
  const bool named_input = !is_standard(job.input);
  if (named_input && stat(job.input.c_str(), &input) != 0)
    return Failure{job.input, api::message(encoding ? ORLEX_WAV_COULD_NOT_READ
                                                    : ORLEX_CONTAINER_COULD_NOT_READ)};
  if (is_standard(job.output)) {
    if (isatty(STDOUT_FILENO))
      return Failure{job.input,
                     "standard output is a terminal: name an output with -o or redirect it"};
  } else {
    const std::string refusal = refuse_output(job.input, job.output, o.command, o.force);
    if (!refusal.empty()) return Failure{job.input, refusal};
    const std::filesystem::path folder = std::filesystem::path(job.output).parent_path();
    std::error_code ec;
    if (!o.folder.empty() && !folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) return Failure{job.input, "the folder " + folder.string() + " could not be created"};
  }

  ConversionRun conversion(o, job, console);
  const api::Status status =
      conversion.run(named_input && S_ISREG(input.st_mode) ? input.st_size : 0);
  if (!api::complete(status)) return Failure{job.input, conversion.reason(status)};
  if (!is_standard(job.output)) written.insert(job.output);
  if (named_input && !is_standard(job.output)) keep_metadata(input, job.output);
  if (status == ORLEX_DAMAGED)  // written in full, damaged blocks zero-filled; never deleted
    return Failure{job.input, conversion.damage_text()};

  if (o.verify) {
    const std::string& orlex_file = encoding ? job.output : job.input;
    const std::string& wav_file = encoding ? job.input : job.output;
    struct stat coded {};
    const uint64_t coded_size = stat(orlex_file.c_str(), &coded) == 0 ? coded.st_size : 0;
    console.begin_file(job.input + " (verifying)", coded_size);
    const std::string difference =
        compare_decoded(orlex_file, wav_file, o.threads, [&console](uint64_t done, uint64_t) {
          console.advance(done);
          return false;
        });
    console.end_file();
    if (!difference.empty()) {
      // A new file that is not what it should be goes; a device or FIFO stays as it was.
      struct stat out {};
      const bool regular = lstat(job.output.c_str(), &out) == 0 && S_ISREG(out.st_mode);
      if (regular) unlink(job.output.c_str());
      return Failure{job.input, std::string("verification failed") +
                                    (regular ? ", output removed: " : ": ") + difference};
    }
  }
  if (o.delete_input && unlink(job.input.c_str()) != 0)
    return Failure{job.input,
                   std::string("the input could not be deleted: ") + std::strerror(errno)};
  return std::nullopt;
}

}  // namespace

void run_convert(const ToolOptions& options, const std::vector<Job>& jobs, ToolConsole& console) {
  std::set<std::string> written;  // outputs of this run, so that no job replaces another's
  for (const Job& job : jobs) {
    if (!is_standard(job.output) && written.count(job.output)) {
      console.failure(job.input, "the output " + job.output + " was written by another input");
      continue;
    }
    const Outcome failure = convert_one(options, job, console, written);
    if (failure) console.failure(failure->path, failure->reason);
  }
}

}  // namespace orlex::tool
