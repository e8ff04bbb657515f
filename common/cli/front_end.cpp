// The shared front end: parses the command line, walks the files, prints, picks the exit status.
// SPDX-License-Identifier: MIT
#include "common/cli/front_end.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "common/cli/batch_list.h"
#include "common/cli/console.h"
#include "common/cli/signals.h"
#include "common/io/output_file.h"
#include "common/io/output_safety.h"
#include "common/io/status.h"
#include "common/pipeline/block_pipeline.h"
#include "common/pipeline/slot_memory.h"
#include "common/pipeline/trace.h"

namespace orlex {

namespace {

// The line of an output skipped because a file stands there.
constexpr std::string_view kExistsNotReplaced = "exists, not replaced (use -y)";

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

// The reason on the line of standard error: the system's, where there is one; else what the
// refusal found, and the program that takes the file where there is one.
std::string reason_of(const FileFailure& failure) {
  if (failure.system_error() != 0) return std::strerror(failure.system_error());
  const FailureDetail& d = failure.detail();
  if (d.found.empty()) return failure.what();
  if (!d.plain_header_takes_it) return d.found;
  return d.found +
         "; 'orlex encode --plain-header' takes it, keeping the samples with a "
         "plain header";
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

// One file's conversion on a thread of its own, so that it reads and codes while the file
// before it in the batch finishes. Its output is made, and its lines printed, only in its turn.
class FileJob {
 public:
  FileJob(const ConvertFile& convert, const Settings& settings, const FilePair& pair,
          uint32_t index) {
    turn_.before_output = [this, index](bool& keep_existing) {
      ORLEX_TRACE_SPAN("wait turn of file", index);
      return wait_for_turn(keep_existing);
    };
    turn_.print = [this](const std::string& line) { print(line); };
    thread_ = std::thread([this, &convert, &settings, &pair, index] {
      ORLEX_TRACE_SPAN("file", index);
      try {
        status_ = convert(settings, pair.input, pair.output, turn_);
        system_error_ = last_system_error();
        detail_ = last_failure_detail();
      } catch (...) {  // goes on from finish(), on the thread that runs the batch
        error_ = std::current_exception();
      }
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        finished_ = true;
      }
      finished_cv_.notify_all();
    });
  }
  // A job whose turn never came is ended, having made nothing.
  ~FileJob() {
    decide(ORLEX_CANCELLED, false);
    if (thread_.joinable()) thread_.join();
  }
  FileJob(const FileJob&) = delete;
  FileJob& operator=(const FileJob&) = delete;

  // Its turn: ORLEX_OK makes the output (keeping a file at the path or not) and prints the
  // lines held so far; any other verdict ends the conversion with nothing made. Once only.
  void decide(orlex_status verdict, bool keep_existing) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      if (decided_) return;
      decided_ = true;
      verdict_ = verdict;
      keep_existing_ = keep_existing;
      if (verdict == ORLEX_OK)
        for (const std::string& line : held_) print_line(line);
      held_.clear();
    }
    turn_come_.notify_all();
  }
  // Waits for the conversion: its status, and the system's error and the detail of a failure.
  // What the conversion threw is thrown here.
  orlex_status finish(int& system_error, FailureDetail& detail) {
    thread_.join();
    if (error_) std::rethrow_exception(error_);
    system_error = system_error_;
    detail = detail_;
    return status_;
  }
  // Whether the conversion has ended, waiting up to `time` for it.
  bool wait_finished(std::chrono::microseconds time) {
    std::unique_lock<std::mutex> lock(mutex_);
    return finished_cv_.wait_for(lock, time, [&] { return finished_; });
  }

 private:
  orlex_status wait_for_turn(bool& keep_existing) {
    std::unique_lock<std::mutex> lock(mutex_);
    turn_come_.wait(lock, [&] { return decided_; });
    keep_existing = keep_existing_;
    return verdict_;
  }
  void print(const std::string& line) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!decided_) {
      held_.push_back(line);
    } else if (verdict_ == ORLEX_OK) {
      print_line(line);
    }
  }

  FileTurn turn_;
  std::mutex mutex_;
  std::condition_variable turn_come_;
  std::condition_variable finished_cv_;
  bool finished_ = false;
  bool decided_ = false;
  orlex_status verdict_ = ORLEX_CANCELLED;
  bool keep_existing_ = false;
  std::vector<std::string> held_;
  orlex_status status_ = ORLEX_CANCELLED;
  int system_error_ = 0;
  FailureDetail detail_;
  std::exception_ptr error_;
  std::thread thread_;  // last: it starts once the rest is set up
};

// The most files of a batch in flight at once (each may have a temporary file), and never
// more than the threads.
constexpr size_t kMostInFlight = 16;
static_assert(kMostInFlight <= kMaxTrackedOutputs);

// Ends the sharing of coding threads when the run ends, after its files.
struct SharedThreads {
  bool on = false;
  ~SharedThreads() {
    if (on) share_coding_threads(0);
  }
};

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
  const Settings& s = cl.settings;
  const bool encoder = program == Program::encoder;
  // The decoder's slots take less memory where a block is in flight: a batch keeps more of its
  // blocks in flight, for the same bound.
  const uint32_t blocks_per_thread = encoder ? 2 : kDecoderBlocksPerThread;
  // One file after another: each reuses the slots of those before, as many as one run uses,
  // or the files in flight between them (the shared slots, and one more a file).
  keep_slot_memory_between_runs(shared_slot_count(hardware_threads(), blocks_per_thread) +
                                size_t{hardware_threads()});
  const std::string_view name = encoder ? "encoder" : "decoder";
  const Conversion conversion = encoder ? Conversion::encode : Conversion::decode;
  bool all_clean = true;
  std::vector<FilePair> pairs;
  const FilePair* current = nullptr;  // into pairs, which outlives the handler
  SharedThreads shared;               // outlives the files in flight
  try {
    if (s.input_path.find('*') != std::string::npos) {
      pairs = list_batch(s.input_path, s.output_path, encoder ? ".wav" : ".orlex",
                         encoder ? ".orlex" : ".wav");
    } else {
      pairs.push_back({s.input_path, s.output_path});
    }
    // With threads, the files of a batch overlap: the next ones are read and coded while
    // the last blocks of the one before are, their outputs and lines waiting for their
    // turn, so that every core keeps busy; what the run makes and prints stays the same.
    const uint32_t threads = std::min<uint32_t>(s.threads, hardware_threads());
    bool overlap = pairs.size() > 1 && threads >= 2;
    if (overlap) share_coding_threads(threads, blocks_per_thread);
    shared.on = overlap;
    // Files in flight: the one whose turn it is and the next; more while the files begun
    // leave slots unused (they have loaded all their blocks, or are short).
    std::deque<std::unique_ptr<FileJob>> flight;
    size_t next = 0;
    FileStarts starts(std::min<size_t>(kMostInFlight, threads));
    const auto start_more = [&] {
      while (overlap && next < pairs.size() &&
             starts.may_start(
                 flight.size(),
                 !flight.empty() && flight.back()->wait_finished(std::chrono::microseconds(0)))) {
        starts.started();
        try {
          ORLEX_TRACE_SPAN("start file", static_cast<uint32_t>(next));
          flight.push_back(
              std::make_unique<FileJob>(convert, s, pairs[next], static_cast<uint32_t>(next)));
        } catch (const std::system_error&) {
          break;  // no thread for it now: it starts later, or runs on this thread
        }
        if (++next == pairs.size()) stop_keeping_slot_memory();
      }
    };
    for (size_t i = 0; i < pairs.size(); ++i) {
      const FilePair& p = pairs[i];
      current = &p;
      start_more();
      // Not one thread to be had: the files go on one after another on this thread.
      if (overlap && flight.empty()) overlap = false;
      // A link to nothing is passed over, with a line, and the batch goes on.
      if (p.dangling) {
        print_error_line(name, p.input, "a link to nothing, passed over");
        if (overlap) flight.pop_front();
        continue;
      }
      const bool exists = output_exists(p.output);
      if (!s.overwrite && exists) {  // skipped: the output and status stay as they were
        print_error_line(name, p.output, kExistsNotReplaced);
        if (overlap) flight.pop_front();
        continue;
      }
      const orlex_status refusal = check_output(conversion, p.input, p.output);
      if (refusal != ORLEX_OK) throw FileFailure(refusal);
      // Lines printed into the output's own file would become part of it.
      messages_to_stderr(names_open_file(p.output, STDOUT_FILENO));
      orlex_status status;
      int system_error = 0;
      FailureDetail detail;
      if (overlap) {
        FileJob& job = *flight.front();
        ORLEX_TRACE_SPAN("finish file", static_cast<uint32_t>(i));
        job.decide(ORLEX_OK, !exists);
        while (!job.wait_finished(std::chrono::microseconds(200))) start_more();
        status = job.finish(system_error, detail);
        flight.pop_front();
      } else {
        if (i + 1 == pairs.size()) stop_keeping_slot_memory();
        FileTurn turn;
        turn.keep_existing = !exists;
        turn.print = [](const std::string& line) { print_line(line); };
        status = convert(s, p.input, p.output, turn);
        system_error = last_system_error();
        detail = last_failure_detail();
      }
      if (status == ORLEX_OUTPUT_APPEARED) {  // someone else's meanwhile: skipped
        messages_to_stderr(false);
        print_error_line(name, p.output, kExistsNotReplaced);
        continue;
      }
      if (status == ORLEX_DAMAGED) {
        all_clean = false;
        // A damaged decode never replaces a regular file that stood at the output.
        struct stat st {};
        const bool kept = exists && stat(p.output.c_str(), &st) == 0 && S_ISREG(st.st_mode);
        print_error_line(name, p.input,
                         std::string(status_message(status)) +
                             (kept ? " The existing output " + p.output + " was kept." : ""));
      } else if (status != ORLEX_OK) {
        throw FileFailure(status, system_error, detail);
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
