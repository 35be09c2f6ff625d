// Arbitrary bytes through the archive reader: opening, walking the tree, sizing and decoding
// every file must either succeed or report an error, never read outside the input.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "archive/archive_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string error;
  auto reader =
      sdf::ArchiveReader::FromBytes(std::span(reinterpret_cast<const std::byte*>(data), size), error);
  if (!reader) return 0;
  for (const sdf::ArchiveEntry& entry : reader->entries()) {
    if (entry.isDirectory) continue;
    reader->OriginalSize(entry, error);
    reader->ReadFile(entry, error);
  }
  return 0;
}
