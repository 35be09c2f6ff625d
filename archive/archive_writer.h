// Writes the archive held by a filled and sorted DirTable. The directory area is laid out
// first (its size depends only on the names), written with placeholders, the file data follows
// in one pass, and the directory is rewritten in place with the final sizes and offsets.
//
// The archive is built in a temporary file beside the target and renamed over it only when it
// is complete and flushed: when anything fails, no archive is produced, an existing file of
// that name stays as it was, and the result names every problem.
//
// The data pass runs read -> encode -> write: files are read and encoded (the pure
// EncodeDataBlock) on several threads and written in archive order, so the bytes are the same
// for any number of threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "archive/dir_table.h"
#include "archive/format.h"
#include "archive/problem.h"
#include "platform/debug_output.h"
#include "platform/replacing_file.h"

namespace sdf {

struct WriteProgress {
  std::uint64_t filesDone = 0;
  std::uint64_t filesTotal = 0;
  std::uint64_t bytesDone = 0;   // input bytes read and written so far
  std::uint64_t bytesTotal = 0;  // input bytes as measured when the files were added
};

struct WriteOptions {
  DebugOutput debug;  // receives the writer's "Couldn't ..." lines
  // Called on the writing thread after every file, in archive order.
  std::function<void(const WriteProgress&)> progress;
  unsigned jobs = 0;  // threads that read and encode; 0 means one per core
  // Bytes of file data read or encoded but not yet written, at most; a larger file goes alone.
  std::uint64_t memoryBudget = std::uint64_t{256} << 20;
  // Set by another thread to stop the write; looked at between files and between the chunks
  // of a file's encoding. The result is then `cancelled`: no archive, an older file of the
  // name as it was, the temporary file removed.
  const std::atomic<bool>* cancel = nullptr;
  // Called on the encoding threads as input is taken in, with the entry's source path: with 0
  // bytes as a file starts, then with the bytes of each chunk read or encoded (at most 1 MiB),
  // so that progress moves inside a large file. Called from several threads at once.
  std::function<void(const std::string& file, std::uint64_t bytes)> inputProgress;
};

struct WriteResult {
  bool ok = false;         // the archive exists under the target name, complete
  bool cancelled = false;  // stopped through WriteOptions::cancel
  std::vector<Problem> problems;
  std::uint32_t fileCount = 0;
  std::uint64_t bytesIn = 0;   // file bytes read
  std::uint64_t bytesOut = 0;  // size of the archive file
};

// Writes `table` as an archive of `type` to `target`. Sets the records' block offsets and
// lengths and the entries' final sizes and offsets; the tree stays usable for inspection.
WriteResult WriteArchive(DirTable& table, const std::filesystem::path& target, ArchiveType type,
                         const WriteOptions& options = {});

// As WriteArchive, into `output`, which the caller commits: `ok` then means the archive is
// complete in the temporary file. Several archives are so replaced together, or none of them.
WriteResult WriteArchiveInto(DirTable& table, ReplacingFile& output, ArchiveType type,
                             const WriteOptions& options = {});

}  // namespace sdf
