// `orlex encode` and `orlex decode`: each job checked, converted aside, verified, moved into
// place, and its input removed on request.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "common/io/output_file.h"
#include "common/io/status.h"
#include "include/orlex/orlex.hpp"
#include "orlex/commands.h"
#include "orlex/damage_list.h"
#include "orlex/fd_stream.h"
#include "orlex/output_checks.h"
#include "orlex/range_decode.h"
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
    clear_last_system_error();
    api::Status status;
    try {
      if (!encoding() && (o_.skip || o_.until)) {
        status = run_range(total);
      } else {
        status = is_standard(job_.input) || is_standard(job_.output) ? run_stream() : run_files();
      }
    } catch (const FileFailure& failure) {  // the output file of a stream run
      status = failure.status();
    }
    console_.end_file();
    return status;
  }
  std::string damage_text() { return damage_.text(); }
  // What a failed call means here: the standard streams have no library message; a refusal of
  // the input adds what it found, and the option that takes the file where there is one.
  std::string reason(api::Status status) const {
    if (!range_error_.empty()) return range_error_;
    if (status == ORLEX_READ_FAILED) return "the input could not be read";
    if (status == ORLEX_WRITE_FAILED) return "standard output could not be written";
    const FailureDetail& detail = last_failure_detail();
    if (detail.found.empty()) return api::message(status);
    std::string text = api::message(status) + " (" + detail.found + ")";
    if (detail.plain_header_takes_it && !o_.plain_header)
      text += "; --plain-header takes it, keeping the samples with a plain header";
    return text;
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
    e.plain_header = o_.plain_header;
    e.input_size = input_size_;
    e.on_dropped_chunk = [this](const std::string& tag, uint64_t size, const std::string& why) {
      console_.notice(job_.input, "chunk '" + tag + "' (" + std::to_string(size) +
                                      " bytes) left out of the plain header: " + why);
    };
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
    input_size_ = 0;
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
    input_size_ = in.size();  // a regular file: its refusals come before the first byte out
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

  // --skip and --until: the range's blocks only, a plain WAV file like a stream's output.
  api::Status run_range(uint64_t total) {
    RangeJob range;
    range.input = job_.input;
    range.skip = o_.skip;
    range.until = o_.until;
    range.threads = o_.threads;
    range.on_damage = [this](uint32_t block) { damage_.add(block); };
    range.progress = [this, total](uint64_t done, uint64_t all) {
      console_.advance(all ? done * total / all : total);
    };
    std::optional<OutputFile> file;
    if (!is_standard(job_.output)) file.emplace(job_.output);
    range.write = [&file](const void* data, size_t size) {
      if (!file) return write_all(STDOUT_FILENO, data, size);
      file->write(static_cast<const uint8_t*>(data), size);
      return true;
    };
    const api::Status status = decode_range(range, range_error_);
    if (file && api::complete(status)) file->finish();
    return status;
  }

  const ToolOptions& o_;
  const Job& job_;
  ToolConsole& console_;
  DamageList damage_;
  std::string range_error_;  // what is wrong with --skip and --until for this file
  uint64_t input_size_ = 0;  // of a stream run's input, when known
};

// The input's permission bits, access and modification times onto a regular output file.
void keep_metadata(const struct stat& input, const std::string& output) {
  struct stat st {};
  if (stat(output.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  chmod(output.c_str(), input.st_mode & 0777);
  const struct timespec times[2] = {input.st_atim, input.st_mtim};
  utimensat(AT_FDCWD, output.c_str(), times, 0);
}

// A failure's reason with the system's, where there is one ("... (No space left on device)").
std::string with_system_error(const std::string& reason, int system_error) {
  if (system_error == 0) return reason;
  return reason + " (" + std::strerror(system_error) + ")";
}

// Whether the output is made aside and moved into place (a new or a regular file, or a link
// to nowhere), rather than written where it stands (standard output, a device, a FIFO).
bool made_aside(const std::string& output) {
  if (is_standard(output)) return false;
  struct stat st {};
  return stat(output.c_str(), &st) != 0 || S_ISREG(st.st_mode);
}

// The steps of one job whose output is made aside: converted into a private folder, then
// (damage found) dropped or kept, (--verify) compared there, made durable (--delete-input),
// moved into place, and only then the input deleted.
Outcome convert_aside(const ToolOptions& o, const Job& job, uint64_t total, ToolConsole& console,
                      MadeOutputs& made) {
  const bool encoding = o.command == Command::encode;
  const bool existed = path_exists(job.output);
  StagedOutput stage(job.output);
  const Job staged{job.input, stage.staged_path()};
  ConversionRun conversion(o, staged, console);
  const api::Status status = conversion.run(total);
  if (!api::complete(status))
    return Failure{job.input, with_system_error(conversion.reason(status), last_system_error())};
  const bool damaged = status == ORLEX_DAMAGED;
  if (damaged && !o.through_errors)
    return Failure{job.input, conversion.damage_text() + ", no output written (-F writes it)"};
  if (damaged && existed)
    return Failure{job.input,
                   conversion.damage_text() + ", the existing output " + job.output + " is kept"};
  if (o.verify && !damaged) {
    const std::string& orlex_file = encoding ? staged.output : job.input;
    const std::string& wav_file = encoding ? job.input : staged.output;
    struct stat coded {};
    const uint64_t coded_size = stat(orlex_file.c_str(), &coded) == 0 ? coded.st_size : 0;
    console.begin_file(job.input + " (verifying)", coded_size);
    // A plain header is not the input's: then the samples are compared.
    const auto compare = encoding && o.plain_header ? compare_decoded_samples : compare_decoded;
    const std::string difference =
        compare(orlex_file, wav_file, o.threads, [&console](uint64_t done, uint64_t) {
          console.advance(done);
          return false;
        });
    console.end_file();
    if (!difference.empty())
      return Failure{job.input, "verification failed, nothing replaced: " + difference};
  }
  // Checked again at the rename: an output made meanwhile under another spelling is kept.
  made.committing([&] {
    made.add(stage.commit(o.force, o.delete_input, [&made](const struct stat* at) {
      if (at && made.made(*at)) throw FileFailure(ORLEX_OUTPUT_APPEARED);
    }));
  });
  if (damaged) return Failure{job.input, conversion.damage_text()};
  if (o.delete_input) {
    if (unlink(job.input.c_str()) != 0)
      return Failure{job.input,
                     std::string("the input could not be deleted: ") + std::strerror(errno)};
    sync_folder_of(job.input);
  }
  return std::nullopt;
}

// Converts one job; `made` gathers the outputs the run has made.
Outcome convert_one(const ToolOptions& o, const Job& job, ToolConsole& console, MadeOutputs& made) {
  const bool encoding = o.command == Command::encode;
  struct stat input {};
  const bool named_input = !is_standard(job.input);
  if (named_input && stat(job.input.c_str(), &input) != 0)
    return Failure{job.input,
                   with_system_error(api::message(encoding ? ORLEX_WAV_COULD_NOT_READ
                                                           : ORLEX_CONTAINER_COULD_NOT_READ),
                                     errno)};
  if (is_standard(job.output)) {
    if (isatty(STDOUT_FILENO))
      return Failure{job.input,
                     "standard output is a terminal: name an output with -o or redirect it"};
  } else {
    if (made.made(job.output))
      return Failure{job.input, "the output " + job.output + " was written by another input"};
    const std::string refusal = refuse_output(job.input, job.output, o.command, o.force);
    if (!refusal.empty()) return Failure{job.input, refusal};
    const std::filesystem::path folder = std::filesystem::path(job.output).parent_path();
    std::error_code ec;
    if (!o.folder.empty() && !folder.empty()) std::filesystem::create_directories(folder, ec);
    if (ec) return Failure{job.input, "the folder " + folder.string() + " could not be created"};
  }
  const uint64_t total = named_input && S_ISREG(input.st_mode) ? input.st_size : 0;
  if (made_aside(job.output)) {
    try {
      return convert_aside(o, job, total, console, made);
    } catch (const FileFailure& failure) {
      if (failure.status() == ORLEX_OUTPUT_APPEARED && made.made(job.output))
        return Failure{job.input, "the output " + job.output + " was written by another input"};
      return Failure{job.input, with_system_error(failure.what(), failure.system_error())};
    }
  }
  // Standard output, a device or a FIFO: written as decoded, nothing to take back.
  ConversionRun conversion(o, job, console);
  const api::Status status = conversion.run(total);
  if (!api::complete(status))
    return Failure{job.input, with_system_error(conversion.reason(status), last_system_error())};
  if (named_input && !is_standard(job.output)) keep_metadata(input, job.output);
  if (status == ORLEX_DAMAGED) return Failure{job.input, conversion.damage_text()};
  return std::nullopt;
}

}  // namespace

void run_convert(const ToolOptions& options, const std::vector<Job>& jobs, ToolConsole& console) {
  MadeOutputs made;  // outputs of this run, so that no job replaces another's
  for (const Job& job : jobs) {
    const Outcome failure = convert_one(options, job, console, made);
    if (failure) console.failure(failure->path, failure->reason);
  }
}

}  // namespace orlex::tool
