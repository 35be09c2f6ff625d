// Runs a program to its end in a given working directory and captures what it printed.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

namespace sdf::testing {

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

// Starts a program in `workingDir` with its output discarded and returns its pid, for tests that
// stop it part-way (KillProgram).
inline pid_t StartProgram(const std::filesystem::path& program,
                          const std::vector<std::string>& args,
                          const std::filesystem::path& workingDir) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    if (::chdir(workingDir.c_str()) != 0) ::_exit(127);
    std::vector<std::string> copies = args;
    std::string name = program.string();
    std::vector<char*> argv{name.data()};
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    ::execv(name.c_str(), argv.data());
    ::_exit(127);
  }
  return pid;
}

// Sends `signal` and waits for the program to end; true when the signal is what ended it (false
// when it had already finished on its own).
inline bool KillProgram(pid_t pid, int signal = 9) {
  ::kill(pid, signal);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFSIGNALED(status) && WTERMSIG(status) == signal;
}

}  // namespace sdf::testing
