#include "platform/interrupt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "support/temp_dir.h"

namespace sdf {
namespace {

using ::testing::ElementsAre;
using test_support::Bytes;
using test_support::FileNames;
using test_support::ReadBytes;
using test_support::TempDir;

// Starts the interrupted writer on `dir` with pipes for its standard input (the gate it waits
// on) and output (where it says it is ready); its process id.
pid_t StartWriter(const std::filesystem::path& dir, int& gate, int& ready) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    ::close(in[1]);
    ::close(out[0]);
    std::string program = INTERRUPTED_WRITER;
    std::string argument = dir.string();
    char* argv[] = {program.data(), argument.data(), nullptr};
    ::execv(program.c_str(), argv);
    ::_exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  gate = in[1];
  ready = out[0];
  return pid;
}

// Each interrupt, sent while the run holds a lock, two half-written archives and a file under
// way: the program ends with 128 plus the signal's number, its lock and temporary files gone,
// and the older archives as they were.
TEST(InterruptTest, EachInterruptRemovesTheRunsWorkAndKeepsWhatWasThere) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    TempDir dir;
    dir.Write("Game0.SDF", "older first");
    dir.Write("Game1.SDF", "older second");
    std::filesystem::create_directory(dir / "out");
    int gate = -1, ready = -1;
    const pid_t pid = StartWriter(dir.path(), gate, ready);
    ASSERT_GT(pid, 0);
    std::string said;
    char byte;
    while (said.find('\n') == std::string::npos && ::read(ready, &byte, 1) == 1) said += byte;
    ASSERT_EQ(said, "ready\n");
    EXPECT_EQ(FileNames(dir.path()).size(), 5u) << "the lock and a work directory are there";

    ASSERT_EQ(::kill(pid, signal), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(gate);
    ::close(ready);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
    EXPECT_THAT(FileNames(dir.path()), ElementsAre("Game0.SDF", "Game1.SDF", "out"));
    EXPECT_THAT(FileNames(dir / "out"), ElementsAre());
    EXPECT_EQ(ReadBytes(dir / "Game0.SDF"), Bytes("older first"));
    EXPECT_EQ(ReadBytes(dir / "Game1.SDF"), Bytes("older second"));
  }
}

}  // namespace
}  // namespace sdf
