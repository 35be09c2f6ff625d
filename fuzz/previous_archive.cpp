// Arbitrary bytes as the archive a rebuild replaces: whatever they hold, the rebuild must write
// exactly what a full build writes, and never read outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "archive/archive_writer.h"
#include "archive/block_reuse.h"
#include "archive/memory_io.h"

namespace {

// The tree of the seeds in fuzz/corpus/previous_archive (see the README there), and one file
// more that no seed holds.
const std::vector<std::pair<std::string, std::string>> kFiles = {
    {"a.txt", "hello"},
    {"Dir/Sub/nested.txt", "nested file"},
    {"Dir/empty.dat", ""},
    {"Dir/other.txt", "nested file, nested file, nested file"},
};

std::vector<std::byte> Pack(const sdf::ArchiveImage* previous) {
  sdf::DirTable table;
  sdf::MemoryInputs inputs;
  for (const auto& [path, content] : kFiles) {
    const auto* bytes = reinterpret_cast<const std::byte*>(content.data());
    inputs.Set(path, std::vector<std::byte>(bytes, bytes + content.size()));
    if (table.AddFileEntry(path, content.size())) std::abort();
  }
  table.SortDirEntries();
  const auto type = sdf::ArchiveType::kCompressedScrambled;
  sdf::WriteOptions options;
  options.jobs = 1;
  std::optional<sdf::BlockReuse> reuse;
  if (previous) {
    reuse.emplace(*previous, type, table);
    if (reuse->usable()) options.reuse = &*reuse;
  }
  sdf::MemoryOutput output;
  if (!sdf::WriteArchive(table, type, inputs, output, options).ok) std::abort();
  return output.bytes();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::byte> full = Pack(nullptr);
  const sdf::MemoryArchiveImage previous(std::span(reinterpret_cast<const std::byte*>(data), size));
  if (Pack(&previous) != full) std::abort();
  return 0;
}
