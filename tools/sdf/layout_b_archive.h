// What `sdf list` and `sdf extract` need to read a mounted-style archive (layout B) through the
// file layer: the options that carry its settings, which the image itself does not hold, and
// the archive file mapped read-only with its tree walked once.
#pragma once

#include <CLI/CLI.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/packed_block.h"
#include "filelayer/archive_registry.h"
#include "filelayer/sdf_archive.h"
#include "filelayer/sdf_tree_walk.h"
#include "platform/mapped_file.h"

namespace sdf::cli {

struct LayoutBOptions {
  bool enabled = false;  // --layout-b; without it the command reads layout A
  std::string wordKey;   // as typed; checked while parsing
  std::string byteKey;
  bool extended = false;

  // Only after a successful parse with `enabled` set: the keys are known to be valid then.
  SdfMountSettings Settings() const;
};

// Registers --layout-b, --word-key, --byte-key and --extended on `command`. Every mistake is a
// usage error: a key that is not a number in range, a key or --extended without --layout-b,
// and --layout-b without both keys.
void AddLayoutBOptions(CLI::App& command, LayoutBOptions& options);

// The number that `text` spells in decimal, or in hex after "0x" or "0X", when it is at most
// `max`. A leading zero is still decimal (never octal); signs, spaces and anything after the
// digits make it nullopt.
std::optional<std::uint32_t> ParseKey(std::string_view text, std::uint32_t max);

struct LayoutBEntryView {
  std::size_t index = 0;  // in LayoutBArchive::entries()
  const SdfTreeEntry& entry;
  std::string_view path;  // names from the root down, joined with '/'
  std::string_view name;
  std::uint32_t depth = 0;
  bool isDirectory = false;
};

// Why an entry whose data partly overlap those of `otherPath` is refused.
std::string OverlapReason(const std::string& otherPath);

class LayoutBArchive {
 public:
  // Maps the file at `path` and walks its tree. nullopt after one error line naming the file
  // when it cannot be mapped or not even the root can be read (a damaged header, or settings
  // that are not the archive's); a walk that stopped later is kept, see problem().
  static std::optional<LayoutBArchive> OpenOrReport(const std::string& path,
                                                    const SdfMountSettings& settings);

  // "layout B (word key 0x12345678, byte key 0x5A, extended)"
  std::string Description() const;
  std::uint64_t imageSize() const { return archive_.image.size(); }

  // Every entry the walk read, depth first, each directory followed by its contents.
  const std::vector<SdfTreeEntry>& entries() const { return walk_.entries; }
  // The same entries with their paths, valid during the call.
  void ForEachEntry(const std::function<void(const LayoutBEntryView&)>& visit) const;
  std::string PathOf(std::size_t index) const { return walk_.PathOf(index); }

  // For every file entry whose data partly overlap another file entry's: that other entry
  // (both by index in entries()). Entries with the same start and length share their data
  // exactly, as a producer may store identical files once, and are not counted; a partial
  // overlap is never made by a producer and is refused.
  std::unordered_map<std::size_t, std::size_t> OverlappingRuns() const;
  bool complete() const { return walk_.complete(); }
  // Why the walk stopped, with the offset, as the error line says it; empty when complete.
  std::string problem() const;

  // Streams a walked file entry's data, descrambled, to `sink` in pieces of a fixed window.
  // False with the reason when they do not lie inside the image or cannot be read, or with an
  // empty reason when `sink` returned false.
  bool ReadFile(const SdfTreeEntry& entry, const ByteSink& sink, std::string& reason) const;

 private:
  explicit LayoutBArchive(MappedFile mapping) : mapping_(std::move(mapping)) {}

  // The archive's image points into the mapping, whose bytes stay put when it is moved.
  MappedFile mapping_;
  SdfArchive archive_;
  SdfTreeWalk walk_;
};

}  // namespace sdf::cli
