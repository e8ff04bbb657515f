// Runs one of the programs as a child process and captures its standard output and exit status.
// SPDX-License-Identifier: MIT
#pragma once

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_files.h"  // read_file, write_file

namespace orlex::test {

struct RunResult {
  int status = -1;        // exit status, or 128 + signal
  std::string output;     // standard output
  std::string errors;     // standard error
  long peak_rss_kib = 0;  // peak resident set size of the child
};

// A program running as a child process, its standard output captured. `prepare`
// runs in the child just before exec (limits, another user, another stdout).
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::string& cwd = "", const std::function<void()>& prepare = {}) {
    int fds[2];
    if (pipe(fds) != 0) return;
    // Standard error goes to a file, so that a child that fills it never waits on us.
    errors_ = std::tmpfile();
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      if (errors_) dup2(fileno(errors_), STDERR_FILENO);
      close(fds[0]);
      close(fds[1]);
      if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(125);
      if (prepare) prepare();
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(program.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    close(fds[1]);
    out_fd_ = fds[0];
  }
  pid_t pid() const { return pid_; }
  // Collects the output and waits for the end.
  RunResult wait() {
    RunResult r;
    char buffer[4096];
    ssize_t got;
    while ((got = read(out_fd_, buffer, sizeof buffer)) > 0) r.output.append(buffer, got);
    close(out_fd_);
    int status = 0;
    rusage usage{};
    wait4(pid_, &status, 0, &usage);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peak_rss_kib = usage.ru_maxrss;
    if (errors_) {
      std::rewind(errors_);
      int c;
      while ((c = std::fgetc(errors_)) != EOF) r.errors.push_back(static_cast<char>(c));
      std::fclose(errors_);
      errors_ = nullptr;
    }
    return r;
  }

 private:
  pid_t pid_ = -1;
  FILE* errors_ = nullptr;
  int out_fd_ = -1;
};

// Runs `program` with `args` in the folder `cwd` (empty: the current one).
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd = "",
                             const std::function<void()>& prepare = {}) {
  return Child(program, args, cwd, prepare).wait();
}

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "orlex-test-XXXXXX").string();
    path_ = mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// The names in a folder, sorted.
inline std::vector<std::string> list_names(const std::filesystem::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace orlex::test
