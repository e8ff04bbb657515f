// `orlex encode` and `orlex decode`: each job checked, converted aside, verified, moved into
// place, and its input removed on request; with threads, the next jobs are converted while the
// one before them finishes.
// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "common/io/output_file.h"
#include "common/io/status.h"
#include "common/pipeline/block_pipeline.h"
#include "common/pipeline/slot_memory.h"
#include "common/pipeline/trace.h"
#include "include/orlex/orlex.hpp"
#include "orlex/commands.h"
#include "orlex/damage_list.h"
#include "orlex/fd_stream.h"
#include "orlex/job_thread.h"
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

// Where a conversion's progress and notices go: the console, or held for the job's turn.
class JobLines {
 public:
  virtual ~JobLines() = default;
  virtual void begin_file(const std::string& name, uint64_t total) = 0;
  virtual void advance(uint64_t done) = 0;
  virtual void end_file() = 0;
  virtual void notice(const std::string& path, const std::string& text) = 0;
};

// Straight to the console: a job converted in its turn, on the main thread.
class ConsoleLines final : public JobLines {
 public:
  explicit ConsoleLines(ToolConsole& console) : console_(console) {}
  void begin_file(const std::string& name, uint64_t total) override {
    console_.begin_file(name, total);
  }
  void advance(uint64_t done) override { console_.advance(done); }
  void end_file() override { console_.end_file(); }
  void notice(const std::string& path, const std::string& text) override {
    console_.notice(path, text);
  }

 private:
  ToolConsole& console_;
};

// A job converted ahead of its turn, on a thread of its own: its progress is shown by the main
// thread, which prints, and its notices only in its turn (never, when its checks then refuse it).
class HeldLines final : public JobLines {
 public:
  void begin_file(const std::string& name, uint64_t total) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    name_ = name;
    total_ = total;
    done_.store(0);
    ++phase_;
  }
  void advance(uint64_t done) override { done_.store(done); }
  void end_file() override {
    const std::lock_guard<std::mutex> lock(mutex_);
    name_.clear();
    ++phase_;
  }
  void notice(const std::string& path, const std::string& text) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    notices_.emplace_back(path, text);
  }
  // The main thread: the progress line as the job has it now; `shown` is the phase on screen.
  void show(ToolConsole& console, uint64_t& shown) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (shown != phase_) {
      console.end_file();
      if (!name_.empty()) console.begin_file(name_, total_);
      shown = phase_;
    }
    if (!name_.empty()) console.advance(done_.load());
  }
  // The notices held, printed in the job's turn.
  void print_notices(ToolConsole& console) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [path, text] : notices_) console.notice(path, text);
    notices_.clear();
  }

 private:
  std::mutex mutex_;
  std::string name_;  // of the phase going on; empty between phases
  uint64_t total_ = 0;
  uint64_t phase_ = 0;
  std::atomic<uint64_t> done_{0};
  std::vector<std::pair<std::string, std::string>> notices_;
};

// The run of one conversion through the library; ORLEX_OK, ORLEX_DAMAGED or the failure.
class ConversionRun {
 public:
  ConversionRun(const ToolOptions& o, const Job& job, JobLines& console)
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
  JobLines& console_;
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

// A job's conversion into a private folder beside its output, up to the moment it would take
// its place: what went wrong on the way, or the output staged, and (--verify) compared.
struct StagedJob {
  std::unique_ptr<StagedOutput> stage;
  Outcome failure;       // the conversion failed, or the verification found a difference
  bool damaged = false;  // converted with damage found (then never verified)
  std::string damage_text;
  std::exception_ptr error;  // a FileFailure on the way, thrown again where the job is placed
};

// Converts the job into a staged output; then, unless damage was found, --verify compares it.
// `total`: the input's size, for the progress line.
StagedJob stage_job(const ToolOptions& o, const Job& job, uint64_t total, JobLines& lines) {
  const bool encoding = o.command == Command::encode;
  StagedJob s;
  try {
    s.stage = std::make_unique<StagedOutput>(job.output);
    const Job staged{job.input, s.stage->staged_path()};
    ConversionRun conversion(o, staged, lines);
    const api::Status status = conversion.run(total);
    if (!api::complete(status)) {
      s.failure =
          Failure{job.input, with_system_error(conversion.reason(status), last_system_error())};
      return s;
    }
    s.damaged = status == ORLEX_DAMAGED;
    if (s.damaged) {
      s.damage_text = conversion.damage_text();
      return s;
    }
    if (!o.verify) return s;
    const std::string& orlex_file = encoding ? staged.output : job.input;
    const std::string& wav_file = encoding ? job.input : staged.output;
    struct stat coded {};
    const uint64_t coded_size = stat(orlex_file.c_str(), &coded) == 0 ? coded.st_size : 0;
    lines.begin_file(job.input + " (verifying)", coded_size);
    // A plain header is not the input's: then the samples are compared.
    const auto compare = encoding && o.plain_header ? compare_decoded_samples : compare_decoded;
    const std::string difference =
        compare(orlex_file, wav_file, o.threads, [&lines](uint64_t done, uint64_t) {
          lines.advance(done);
          return false;
        });
    lines.end_file();
    if (!difference.empty())
      s.failure = Failure{job.input, "verification failed, nothing replaced: " + difference};
  } catch (...) {
    s.error = std::current_exception();
  }
  return s;
}

// The staged output takes its place, checked again at the rename (an output made meanwhile
// under another spelling is kept); `existed`: something stood at the output path when the job's
// checks were made. A damaged conversion is dropped or kept, and the input is deleted on
// request, only once its output is in place and durable.
Outcome place_staged(const ToolOptions& o, const Job& job, StagedJob& s, bool existed,
                     MadeOutputs& made) {
  if (s.error) std::rethrow_exception(s.error);
  if (s.failure) return s.failure;
  if (s.damaged && !o.through_errors)
    return Failure{job.input, s.damage_text + ", no output written (-F writes it)"};
  if (s.damaged && existed)
    return Failure{job.input, s.damage_text + ", the existing output " + job.output + " is kept"};
  made.committing([&] {
    made.add(s.stage->commit(o.force, o.delete_input, [&made](const struct stat* at) {
      if (at && made.made(*at)) throw FileFailure(ORLEX_OUTPUT_APPEARED);
    }));
  });
  if (s.damaged) return Failure{job.input, s.damage_text};
  if (o.delete_input) {
    if (unlink(job.input.c_str()) != 0)
      return Failure{job.input,
                     std::string("the input could not be deleted: ") + std::strerror(errno)};
    sync_folder_of(job.input);
  }
  return std::nullopt;
}

// What a FileFailure means for a job whose output is made aside.
Failure failure_of(const FileFailure& failure, const Job& job, const MadeOutputs& made) {
  if (failure.status() == ORLEX_OUTPUT_APPEARED && made.made(job.output))
    return Failure{job.input, "the output " + job.output + " was written by another input"};
  return Failure{job.input, with_system_error(failure.what(), failure.system_error())};
}

// Whether a job checked ahead of its turn may make its output's missing folder now.
using FolderRule = std::function<bool(const std::filesystem::path& folder)>;

// The checks before a job is converted, in their order: the input there (its status into
// `input`), standard output no terminal, the output no other input's and not refused, its
// folder made with -d. With `may_make` (a job checked ahead of its turn) a missing folder that
// it refuses is a failure, never shown: the job then waits for its turn.
Outcome check_job(const ToolOptions& o, const Job& job, const MadeOutputs& made, struct stat& input,
                  const FolderRule& may_make = {}) {
  const bool encoding = o.command == Command::encode;
  if (!is_standard(job.input) && stat(job.input.c_str(), &input) != 0)
    return Failure{job.input,
                   with_system_error(api::message(encoding ? ORLEX_WAV_COULD_NOT_READ
                                                           : ORLEX_CONTAINER_COULD_NOT_READ),
                                     errno)};
  if (is_standard(job.output)) {
    if (isatty(STDOUT_FILENO))
      return Failure{job.input,
                     "standard output is a terminal: name an output with -o or redirect it"};
    return std::nullopt;
  }
  if (made.made(job.output))
    return Failure{job.input, "the output " + job.output + " was written by another input"};
  const std::string refusal = refuse_output(job.input, job.output, o.command, o.force);
  if (!refusal.empty()) return Failure{job.input, refusal};
  const std::filesystem::path folder = std::filesystem::path(job.output).parent_path();
  if (o.folder.empty() || folder.empty()) return std::nullopt;
  std::error_code ec;
  if (may_make && !std::filesystem::is_directory(folder, ec) && !may_make(folder))
    return Failure{job.input, "its folder is made in its turn"};
  std::filesystem::create_directories(folder, ec);
  if (ec) return Failure{job.input, "the folder " + folder.string() + " could not be created"};
  return std::nullopt;
}

// Converts a job whose checks have passed (`input`: its input's status).
Outcome convert_checked(const ToolOptions& o, const Job& job, const struct stat& input,
                        JobLines& lines, MadeOutputs& made) {
  const bool named_input = !is_standard(job.input);
  const uint64_t total = named_input && S_ISREG(input.st_mode) ? input.st_size : 0;
  if (made_aside(job.output)) {
    try {
      const bool existed = path_exists(job.output);
      StagedJob staged = stage_job(o, job, total, lines);
      return place_staged(o, job, staged, existed, made);
    } catch (const FileFailure& failure) {
      return failure_of(failure, job, made);
    }
  }
  // Standard output, a device or a FIFO: written as decoded, nothing to take back.
  ConversionRun conversion(o, job, lines);
  const api::Status status = conversion.run(total);
  if (!api::complete(status))
    return Failure{job.input, with_system_error(conversion.reason(status), last_system_error())};
  if (named_input && !is_standard(job.output)) keep_metadata(input, job.output);
  if (status == ORLEX_DAMAGED) return Failure{job.input, conversion.damage_text()};
  return std::nullopt;
}

// Converts one job in its turn; `made` gathers the outputs the run has made.
Outcome convert_one(const ToolOptions& o, const Job& job, JobLines& lines, MadeOutputs& made) {
  struct stat input {};
  if (Outcome refused = check_job(o, job, made, input)) return refused;
  return convert_checked(o, job, input, lines, made);
}

// Whether two statuses are of one file, unchanged: the same inode, size and modification time.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

// A job converted ahead of its turn, on a thread of its own, into its staged output: nothing
// takes its place, and none of its lines is printed, before its turn.
class AheadJob {
 public:
  // `input`: the input's status when its checks passed; `index`: the job's, for the trace.
  AheadJob(const ToolOptions& o, const Job& job, const struct stat& input, uint32_t index)
      : input_(input), thread_([this, &o, &job, index] {
          ORLEX_TRACE_SPAN("file", index);
          staged_ = stage_job(o, job, static_cast<uint64_t>(input_.st_size), lines_);
          // Synced now, beside the other jobs, rather than in its turn (which syncs it again).
          if (o.delete_input && !staged_.error && !staged_.failure && !staged_.damaged) {
            try {
              sync_path(staged_.stage->staged_path());
            } catch (const FileFailure&) {  // told when its turn syncs it
            }
          }
        }) {}

  // Whether the conversion (and verification) has ended, waiting up to `time` for it.
  bool wait_finished(std::chrono::microseconds time) { return thread_.wait_finished(time); }
  HeldLines& lines() { return lines_; }
  const struct stat& input() const { return input_; }
  // What it staged, once ended.
  StagedJob& staged() {
    thread_.join();
    return staged_;
  }

 private:
  const struct stat input_;
  HeldLines lines_;
  StagedJob staged_;
  JobThread thread_;  // last: it starts once the rest is set up
};

// The turn of a job converted ahead: its checks are made again now that the jobs before it
// are done, as one job after another makes them; then what it staged takes its place, or, its
// input changed meanwhile, it is converted again now.
Outcome finish_ahead(const ToolOptions& o, const Job& job, AheadJob& ahead, ToolConsole& console,
                     MadeOutputs& made) {
  struct stat input {};
  if (Outcome refused = check_job(o, job, made, input)) return refused;
  ConsoleLines lines(console);
  if (!same_file(input, ahead.input()) || !made_aside(job.output))
    return convert_checked(o, job, input, lines, made);
  ahead.lines().print_notices(console);
  try {
    const bool existed = path_exists(job.output);
    return place_staged(o, job, ahead.staged(), existed, made);
  } catch (const FileFailure& failure) {
    return failure_of(failure, job, made);
  }
}

// The most jobs being converted at once, and never more than the threads; each has a staged
// folder and the temporary file in it. Beyond them, jobs converted already wait for their turns
// (a staged folder each, and no slot memory), up to kMostAhead in all, so that a slow job whose
// turn it is leaves the threads work on the jobs after it.
constexpr size_t kMostInFlight = 16;
constexpr size_t kMostAhead = 32;
static_assert(2 * kMostInFlight + (kMostAhead - kMostInFlight) <= kMaxTrackedOutputs);

// Ends the sharing of coding threads when the run ends, after its jobs.
struct SharedThreads {
  ~SharedThreads() { share_coding_threads(0); }
};

// Whether `path` is `folder` or a folder above it, by their spellings.
bool is_or_above(const std::filesystem::path& path, const std::filesystem::path& folder) {
  const std::filesystem::path p = path.lexically_normal(), f = folder.lexically_normal();
  return std::mismatch(p.begin(), p.end(), f.begin(), f.end()).first == p.end();
}

// The jobs overlap: the next ones are converted into their staged outputs while the one before
// them finishes, on coding threads shared by all, as many at a time as -j allows. Each job's
// checks are made again in its turn, and only then does its output take its place and are its
// lines printed: outputs, lines and their order are those of one job after another.
void run_overlapped(const ToolOptions& o, const std::vector<Job>& jobs, uint32_t threads,
                    ToolConsole& console) {
  // The decoder's slots take less memory where a block is in flight: decoding keeps more of
  // its blocks in flight, for the same bound (not when it verifies, which encodes too).
  const bool decoding_only = o.command == Command::decode && !o.verify;
  const uint32_t per_thread = decoding_only ? kDecoderBlocksPerThread : 2;
  share_coding_threads(threads, per_thread);
  const SharedThreads shared;
  // A slot's memory goes back after each block: kept for the next, as many as are in flight.
  const size_t most = std::min<size_t>(kMostInFlight, threads);
  keep_slot_memory_between_runs(shared_slot_count(threads, per_thread) + most);
  MadeOutputs made;  // outputs of this run, so that no job replaces another's
  std::deque<std::unique_ptr<AheadJob>> flight;  // jobs [next - size, next); nullptr: in its turn
  size_t next = 0;
  FileStarts starts(most);
  // A folder is made ahead of its turn unless the output of a job before it, not yet in place,
  // is that folder or one above it: that job's output would have been made first.
  const FolderRule may_make = [&](const std::filesystem::path& folder) {
    for (size_t k = next - flight.size(); k < next; ++k)
      if (is_or_above(jobs[k].output, folder)) return false;
    return true;
  };
  const auto ended = [](const std::unique_ptr<AheadJob>& job) {
    return !job || job->wait_finished(std::chrono::microseconds(0));
  };
  const auto may_start = [&] {
    if (next == jobs.size() || flight.size() == kMostAhead) return false;
    const size_t converting =
        std::count_if(flight.begin(), flight.end(),
                      [&](const std::unique_ptr<AheadJob>& job) { return !ended(job); });
    return starts.may_start(converting, !flight.empty() && ended(flight.back()));
  };
  const auto start_more = [&] {
    while (may_start()) {
      const Job& job = jobs[next];
      struct stat input {};
      bool ahead = false;
      try {  // what fails here fails again in its turn, with its line
        ahead = !check_job(o, job, made, input, may_make) && S_ISREG(input.st_mode) &&
                made_aside(job.output);
      } catch (const FileFailure&) {
      }
      starts.started();
      std::unique_ptr<AheadJob> started;
      try {
        ORLEX_TRACE_SPAN("start file", static_cast<uint32_t>(next));
        if (ahead) started = std::make_unique<AheadJob>(o, job, input, static_cast<uint32_t>(next));
      } catch (const std::system_error&) {
        break;  // no thread for it now: it starts later, or runs on this thread
      }
      flight.push_back(std::move(started));
      if (++next == jobs.size()) stop_keeping_slot_memory();
    }
  };
  ConsoleLines lines(console);
  for (size_t i = 0; i < jobs.size(); ++i) {
    start_more();
    Outcome outcome;
    if (flight.empty() || next <= i) {  // not one thread to be had: this one here
      if (++next == jobs.size()) stop_keeping_slot_memory();
      outcome = convert_one(o, jobs[i], lines, made);
    } else {
      if (AheadJob* ahead = flight.front().get()) {
        uint64_t shown = 0;
        while (!ahead->wait_finished(std::chrono::microseconds(500))) {
          ahead->lines().show(console, shown);
          start_more();
        }
        console.end_file();
        ORLEX_TRACE_SPAN("finish file", static_cast<uint32_t>(i));
        outcome = finish_ahead(o, jobs[i], *ahead, console, made);
      } else {
        outcome = convert_one(o, jobs[i], lines, made);
      }
      flight.pop_front();
    }
    console.end_file();
    if (outcome) console.failure(outcome->path, outcome->reason);
  }
}

// Whether the jobs may overlap: several, threads for them, and files on both sides (standard
// input and output, and ranges read through the library's decoder object, go one at a time).
bool may_overlap(const ToolOptions& o, const std::vector<Job>& jobs, uint32_t threads) {
  if (jobs.size() < 2 || threads < 2 || o.skip || o.until) return false;
  return std::none_of(jobs.begin(), jobs.end(), [](const Job& job) {
    return is_standard(job.input) || is_standard(job.output);
  });
}

}  // namespace

void run_convert(const ToolOptions& options, const std::vector<Job>& jobs, ToolConsole& console) {
  const uint32_t threads =
      options.threads == 0 ? hardware_threads() : std::min(options.threads, hardware_threads());
  if (may_overlap(options, jobs, threads)) return run_overlapped(options, jobs, threads, console);
  MadeOutputs made;  // outputs of this run, so that no job replaces another's
  ConsoleLines lines(console);
  for (const Job& job : jobs) {
    const Outcome failure = convert_one(options, job, lines, made);
    if (failure) console.failure(failure->path, failure->reason);
  }
}

}  // namespace orlex::tool
