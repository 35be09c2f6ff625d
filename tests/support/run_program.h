// Runs a program to its end in a given working directory and captures what it printed.
#pragma once

#ifdef _WIN32
#include "support/run_program_windows.h"
#else

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace sdf::test_support {

struct ProgramResult {
  int status = -1;  // exit status; 128 + signal number when killed by a signal
  std::string out;
  std::string err;
};

inline std::string DrainFd(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t got;
  while ((got = ::read(fd, buffer, sizeof buffer)) > 0) text.append(buffer, std::size_t(got));
  return text;
}

// `input` is fed to standard input. Output goes through temporary files, so a chatty program
// cannot block on a full pipe.
inline ProgramResult RunProgram(const std::filesystem::path& program,
                                const std::vector<std::string>& args,
                                const std::filesystem::path& workingDir,
                                const std::string& input = {}) {
  char outName[] = "/tmp/sdf-out-XXXXXX";
  char errName[] = "/tmp/sdf-err-XXXXXX";
  char inName[] = "/tmp/sdf-in-XXXXXX";
  int outFd = ::mkstemp(outName), errFd = ::mkstemp(errName), inFd = ::mkstemp(inName);
  ::unlink(outName);
  ::unlink(errName);
  ::unlink(inName);
  if (!input.empty() && ::write(inFd, input.data(), input.size()) != ssize_t(input.size()))
    return {};
  ::lseek(inFd, 0, SEEK_SET);

  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(inFd, 0);
    ::dup2(outFd, 1);
    ::dup2(errFd, 2);
    if (::chdir(workingDir.c_str()) != 0) ::_exit(127);
    std::vector<char*> argv;
    std::string name = program.string();
    argv.push_back(name.data());
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(name.c_str(), argv.data());
    ::_exit(127);
  }
  ProgramResult result;
  int status = 0;
  ::waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  ::lseek(outFd, 0, SEEK_SET);
  ::lseek(errFd, 0, SEEK_SET);
  result.out = DrainFd(outFd);
  result.err = DrainFd(errFd);
  ::close(outFd);
  ::close(errFd);
  ::close(inFd);
  return result;
}

// What BackgroundProgram sets for the program it starts.
struct BackgroundLimits {
  // RLIMIT_FSIZE of the child, with SIGXFSZ ignored so that a write beyond it fails with
  // EFBIG instead of killing the program: a guard against a run that would write gigabytes.
  std::optional<std::uint64_t> maxFileSize = std::nullopt;
  // The program's nice value, when not 0 (19: the lowest priority). On a busy machine a test
  // that watches the program and stops it part-way then gets the processor first, so the
  // program cannot run far past the moment the test waits for while the test waits for a
  // processor.
  int niceness = 0;
};

// A program started in the background, its output going to unlinked temporary files, for tests
// that watch it, stop it part-way, or limit it. Killed and reaped when the object goes.
class BackgroundProgram {
 public:
  using Limits = BackgroundLimits;

  BackgroundProgram(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& workingDir, const Limits& limits = {}) {
    outFd_ = UnlinkedTemporary();
    errFd_ = UnlinkedTemporary();
    pid_ = ::fork();
    if (pid_ == 0) {
      const int devNull = ::open("/dev/null", O_RDONLY);
      ::dup2(devNull, 0);
      ::dup2(outFd_, 1);
      ::dup2(errFd_, 2);
      if (limits.maxFileSize) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{*limits.maxFileSize, *limits.maxFileSize};
        if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(126);
      }
      if (limits.niceness != 0 && ::setpriority(PRIO_PROCESS, 0, limits.niceness) != 0) {
        ::_exit(126);
      }
      if (::chdir(workingDir.c_str()) != 0) ::_exit(127);
      std::vector<std::string> copies = args;
      std::string name = program.string();
      std::vector<char*> argv{name.data()};
      for (std::string& arg : copies) argv.push_back(arg.data());
      argv.push_back(nullptr);
      ::execv(name.c_str(), argv.data());
      ::_exit(127);
    }
  }
  BackgroundProgram(const BackgroundProgram&) = delete;
  BackgroundProgram& operator=(const BackgroundProgram&) = delete;
  ~BackgroundProgram() {
    if (pid_ > 0 && !waited_) {
      ::kill(pid_, SIGKILL);
      Wait();
    }
    ::close(outFd_);
    ::close(errFd_);
  }

  pid_t pid() const { return pid_; }

  // True once the program has ended (without reaping it).
  bool HasEnded() const {
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid_;
  }

  void Kill() const { ::kill(pid_, SIGKILL); }

  // Stops the program (SIGSTOP) and returns once it stands still: true, or false when it had
  // ended before the signal came. Continue() lets it go on.
  bool Stop() const {
    if (::kill(pid_, SIGSTOP) != 0) return false;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WSTOPPED | WEXITED | WNOWAIT) != 0) {
      return false;
    }
    return info.si_code == CLD_STOPPED;
  }
  void Continue() const { ::kill(pid_, SIGCONT); }

  ProgramResult Wait() {
    ProgramResult result;
    int status = 0;
    ::waitpid(pid_, &status, 0);
    waited_ = true;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    ::lseek(outFd_, 0, SEEK_SET);
    ::lseek(errFd_, 0, SEEK_SET);
    result.out = DrainFd(outFd_);
    result.err = DrainFd(errFd_);
    return result;
  }

 private:
  static int UnlinkedTemporary() {
    std::string name = (std::filesystem::temp_directory_path() / "sdf-bg-XXXXXX").string();
    const int fd = ::mkstemp(name.data());
    ::unlink(name.c_str());
    return fd;
  }

  pid_t pid_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  bool waited_ = false;
};

}  // namespace sdf::test_support

#endif  // _WIN32
