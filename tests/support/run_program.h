// Runs one of the programs as a child process and captures its standard output (and, on request,
// its standard error) and exit status.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace orlex::test {

struct RunResult {
  int status = -1;        // exit status, or 128 + signal
  std::string output;     // standard output
  std::string errors;     // standard error, when captured (else it goes where the test's goes)
  long peak_rss_kib = 0;  // peak resident set size of the child
};

// A program running as a child process, its standard output captured, and its standard error
// too when capture_errors is set. `prepare` runs in the child just before exec (limits, another
// user, another stdout).
class Child {
 public:
  Child(const std::string& program, const std::vector<std::string>& args,
        const std::string& cwd = "", const std::function<void()>& prepare = {},
        bool capture_errors = false) {
    int fds[2];
    int err_fds[2] = {-1, -1};
    if (pipe(fds) != 0) return;
    if (capture_errors && pipe(err_fds) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(fds[1], STDOUT_FILENO);
      close(fds[0]);
      close(fds[1]);
      if (capture_errors) {
        dup2(err_fds[1], STDERR_FILENO);
        close(err_fds[0]);
        close(err_fds[1]);
      }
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
    if (capture_errors) {
      close(err_fds[1]);
      err_fd_ = err_fds[0];
    }
  }
  pid_t pid() const { return pid_; }
  // Collects the output and waits for the end.
  RunResult wait() {
    RunResult r;
    char buffer[4096];
    ssize_t got;
    if (err_fd_ < 0) {
      while ((got = read(out_fd_, buffer, sizeof buffer)) > 0) r.output.append(buffer, got);
    } else {
      // Both pipes at once, so that a child filling one never waits on the other.
      pollfd polled[2] = {{out_fd_, POLLIN, 0}, {err_fd_, POLLIN, 0}};
      std::string* sinks[2] = {&r.output, &r.errors};
      int open_pipes = 2;
      while (open_pipes > 0 && poll(polled, 2, -1) >= 0) {
        for (int k = 0; k < 2; ++k) {
          if (polled[k].fd < 0 || !polled[k].revents) continue;
          if ((got = read(polled[k].fd, buffer, sizeof buffer)) > 0) {
            sinks[k]->append(buffer, got);
          } else {
            polled[k].fd = -1;
            --open_pipes;
          }
        }
      }
      close(err_fd_);
    }
    close(out_fd_);
    int status = 0;
    rusage usage{};
    wait4(pid_, &status, 0, &usage);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    r.peak_rss_kib = usage.ru_maxrss;
    return r;
  }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
};

// Runs `program` with `args` in the folder `cwd` (empty: the current one).
inline RunResult run_program(const std::string& program, const std::vector<std::string>& args,
                             const std::string& cwd = "",
                             const std::function<void()>& prepare = {}) {
  return Child(program, args, cwd, prepare).wait();
}

// The same with standard error captured into RunResult::errors.
inline RunResult run_program_capturing_errors(const std::string& program,
                                              const std::vector<std::string>& args,
                                              const std::string& cwd = "",
                                              const std::function<void()>& prepare = {}) {
  return Child(program, args, cwd, prepare, true).wait();
}

inline std::vector<uint8_t> read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& p, const std::vector<uint8_t>& bytes) {
  std::ofstream f(p, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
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
