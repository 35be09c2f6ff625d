// Arbitrary bytes through the archive reader: opening, walking the tree, sizing and decoding
// every file must either succeed or report an error, never read outside the input. And the
// reader's work must follow what the input really holds: the bytes it descrambles and
// inflates stay within twice the input's size plus the bytes it really delivered, however
// much the archive declares.
#include "archive/archive_reader.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto reader = sdf::ArchiveReader::FromBytes(
      std::span(reinterpret_cast<const std::byte*>(data), size), error);
  if (!reader) return 0;
  std::uint64_t delivered = 0;
  reader->ForEachEntry([&](const sdf::ArchiveEntryView& entry) {
    if (entry.isDirectory) return true;
    reader->OriginalSize(entry, error);
    std::string reason;
    reader->ReadFile(
        entry,
        [&](std::span<const std::byte> piece) {
          delivered += piece.size();
          return true;
        },
        reason);
    return true;
  });
  // Every block is claimed once, so all descrambling together covers the input at most once;
  // inflating stops one byte past a lying length word, and each file takes at least one
  // record's bytes of the input.
  const sdf::ArchiveReader::Work work = reader->work();
  if (work.descrambled + work.inflated > 2 * std::uint64_t{size} + delivered) std::abort();
  return 0;
}
