// A program in the middle of a build when it is interrupted: it holds the lock of Game0.SDF,
// has both archives half-written under temporary names and an extracted file under way, says
// "ready" on stdout and waits on stdin, which the test never closes, for the interrupt.
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/dir_handle.h"
#include "platform/file_lock.h"
#include "platform/interrupt.h"
#include "platform/replacing_file.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  sdf::UseTidyInterrupts();
  const std::filesystem::path dir = argv[1];
  std::error_code error;
  auto lock = sdf::FileLock::TryAcquire(dir / "Game0.SDF", error);
  auto first = sdf::ReplacingFile::Create(dir / "Game0.SDF", error);
  auto second = sdf::ReplacingFile::Create(dir / "Game1.SDF", error);
  auto handle = sdf::DirHandle::Open(dir / "out", error);
  std::string name;
  auto extracted = handle ? handle->CreateTemporaryFile(name, error) : std::nullopt;
  if (!lock || !first || !second || !extracted) return 3;
  const std::vector<std::byte> data(1 << 20, std::byte{'x'});
  if (!first->file().Write(data, error) || !extracted->Write(data, error)) return 4;
  std::fputs("ready\n", stdout);
  std::fflush(stdout);
  char byte;
  while (::read(0, &byte, 1) > 0) {
  }
  return 5;  // the gate was closed without an interrupt
}
