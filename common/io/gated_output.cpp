// Outputs finished only once their turn has come: written ahead where the path allows it.
// SPDX-License-Identifier: MIT
#include "common/io/gated_output.h"

#include <cerrno>

#include "common/io/status.h"

namespace orlex {

namespace {

// Whether an output at `path` is a temporary file renamed into place, so that it may be
// written before its gate: nothing stands there, or a regular file (through a link too).
bool written_aside(const std::string& path) {
  struct stat st {};
  if (lstat(path.c_str(), &st) != 0) return errno == ENOENT;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

void GatedOutput::pass_gate() {
  if (refused_ != ORLEX_OK) throw FileFailure(refused_);
  if (asked_) return;
  asked_ = true;
  bool keep_existing = false;
  const orlex_status verdict = gate_ ? gate_(keep_existing) : ORLEX_OK;
  if (verdict != ORLEX_OK) {
    refused_ = verdict;
    held_ = {};
    file_.reset();  // a temporary file written ahead is removed
    throw FileFailure(verdict);
  }
  keep_existing_ = keep_existing;
}

bool GatedOutput::aside() {
  if (!aside_) aside_ = written_aside(path_);
  return *aside_;
}

bool GatedOutput::writes_wait_for_turn() {
  return !asked_ && !file_ && !aside();
}

OutputFile& GatedOutput::file() {
  if (!file_) {
    if (!asked_ && aside()) {
      file_.emplace(path_, true);  // whether it replaces is the gate's to say, at finish()
    } else {
      pass_gate();
      file_.emplace(path_, !keep_existing_);
    }
    std::vector<uint8_t> held = std::move(held_);
    held_ = {};
    if (!held.empty()) file_->write(held.data(), held.size());
  }
  return *file_;
}

void GatedOutput::write(const uint8_t* src, size_t size) {
  if (refused_ != ORLEX_OK) throw FileFailure(refused_);
  if (!file_ && held_.size() + size <= kHeldBytes) {
    held_.insert(held_.end(), src, src + size);
    return;
  }
  file().write(src, size);
}

void GatedOutput::write_zeros(uint64_t size) {
  file().write_zeros(size);
}

void GatedOutput::finish(const struct stat* like) {
  OutputFile& out = file();
  const bool made_ahead = !asked_;
  pass_gate();
  if (made_ahead) out.decide_replacing(!keep_existing_);
  out.finish(like);
}

}  // namespace orlex
