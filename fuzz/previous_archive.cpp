// Arbitrary bytes as the archive a rebuild replaces: whatever they hold, the rebuild must write
// exactly what a full build writes, and never read outside them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>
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

std::vector<std::byte> Pack(const sdf::ArchiveImage* previous,
                            const sdf::BlockReuse::Voucher& voucher = {}) {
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
    reuse.emplace(*previous, type, table, voucher);
    options.reuse = &*reuse;
  }
  sdf::MemoryOutput output;
  if (!sdf::WriteArchive(table, type, inputs, output, options).ok) std::abort();
  return output.bytes();
}

// Every data block of `archive` as it is stored.
std::set<std::vector<std::byte>> StoredBlocks(const std::vector<std::byte>& archive) {
  const sdf::MemoryArchiveImage image(archive);
  std::set<std::vector<std::byte>> blocks;
  for (const sdf::PreviousBlock& block :
       sdf::ListPreviousBlocks(image, sdf::ArchiveType::kCompressedScrambled).blocks) {
    std::vector<std::byte> stored(block.size);
    if (!image.ReadAt(block.offset, stored)) std::abort();
    blocks.insert(std::move(stored));
  }
  return blocks;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::vector<std::byte> full = Pack(nullptr);
  const sdf::MemoryArchiveImage previous(std::span(reinterpret_cast<const std::byte*>(data), size));
  if (Pack(&previous) != full) std::abort();
  // With a voucher for the blocks of the full build, as a record of what this program wrote
  // holds them: damaged and crafted blocks are never vouched for, sound ones are taken.
  static const std::set<std::vector<std::byte>> ours = StoredBlocks(full);
  const auto vouch = [](std::span<const std::byte> stored) {
    return ours.count(std::vector<std::byte>(stored.begin(), stored.end())) > 0;
  };
  if (Pack(&previous, vouch) != full) std::abort();
  return 0;
}
