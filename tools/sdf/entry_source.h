// The entries of an archive as list, verify and extract see them, whichever layout it has:
// each command is written once over this, and only the opening knows the layout.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "archive/archive_reader.h"
#include "archive/packed_block.h"
#include "tools/sdf/layout_b_archive.h"

namespace sdf::cli {

// One entry while the entries are visited; the strings are valid during the visit only.
struct SourceEntry {
  std::string_view path;  // names from the root down, joined with '/'
  std::string_view name;  // own name as stored
  std::uint32_t depth = 0;
  bool isDirectory = false;
  std::uint64_t storedSize = 0;  // a file's bytes in the archive; 0 for a directory
  // Where the layout finds the entry again: layout A's view, layout B's index.
  ArchiveEntryView layoutA = {};
  std::size_t layoutB = 0;
  std::uint64_t offset = 0;  // where a file's data begin in the archive (list --json)
};

class EntrySource {
 public:
  virtual ~EntrySource() = default;

  // What kind of archive it is, for list's header: "type 6 (compressed and scrambled)",
  // "layout B (word key ..., byte key ..., extended)".
  virtual std::string Kind() const = 0;
  // The archive's size in bytes as it declares it.
  virtual std::uint64_t TotalSize() const = 0;
  virtual std::size_t EntryCount() const = 0;

  // Every entry, depth first: a directory is followed by its contents.
  virtual void ForEachEntry(const std::function<void(const SourceEntry&)>& visit) const = 0;

  // A file's original length without decoding it, or nullopt with the reason (without the
  // entry's path).
  virtual std::optional<std::uint64_t> OriginalSize(const SourceEntry& entry,
                                                    std::string& reason) const = 0;
  // Why a file may not be read as it stands (its data overlap another entry's), or nullopt.
  virtual std::optional<std::string> Refusal(const SourceEntry& entry) const = 0;
  // Streams a file's original bytes to `sink`; false with the reason (without the entry's
  // path), or with an empty reason when `sink` returned false.
  virtual bool ReadFile(const SourceEntry& entry, const ByteSink& sink,
                        std::string& reason) const = 0;

  // Why the tree could not be read to its end, or nullopt when it was; the entries read until
  // then are still visited.
  virtual std::optional<std::string> Problem() const = 0;

  // The most file data extract writes unless told otherwise, or nullopt for no bound beyond
  // the format's own.
  virtual std::optional<std::uint64_t> DefaultOutputBound() const = 0;
};

// The archive at `path`, read as layout B when `layoutB` is enabled and as layout A otherwise;
// nullptr after one error line naming it.
std::unique_ptr<EntrySource> OpenEntrySourceOrReport(const std::string& path,
                                                     const LayoutBOptions& layoutB);

// How many times its own size a layout B archive may give as file data by default: entries
// may share one run of data exactly, so a small image can name a great deal of output.
inline constexpr std::uint64_t kLayoutBOutputFactor = 64;

}  // namespace sdf::cli
