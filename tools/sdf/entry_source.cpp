// The two layouts behind one entry source: layout A through the archive reader, layout B
// through the file layer's tree walk.
#include "tools/sdf/entry_source.h"

#include <unordered_map>
#include <utility>

#include "tools/sdf/archive_paths.h"

namespace sdf::cli {
namespace {

// Spells out the type number that Kind() prints beside it, for people reading list's header.
std::string_view TypeMeaning(ArchiveType type) {
  switch (type) {
    case ArchiveType::kStored:
      return "stored";
    case ArchiveType::kScrambled:
      return "scrambled";
    case ArchiveType::kCompressed:
      return "compressed";
    case ArchiveType::kCompressedScrambled:
      return "compressed and scrambled";
  }
  // The switch has no default label, so compilers that check switches can point out an enumerator
  // added later without a case. A value outside the enumerators ends up here.
  return "unknown";
}

// Owns the reader and passes its answers on. OriginalSize and ReadFile find a file through the
// view that ForEachEntry put into entry.layoutA, so they need an entry of this source's own walk,
// used while it is being visited.
class LayoutASource final : public EntrySource {
 public:
  explicit LayoutASource(ArchiveReader reader) : reader_(std::move(reader)) {}

  std::string Kind() const override {
    const auto type = reader_.type();
    return "type " + std::to_string(static_cast<unsigned>(type)) + " (" +
           std::string(TypeMeaning(type)) + ")";
  }
  std::uint64_t TotalSize() const override { return reader_.totalSize(); }
  std::size_t EntryCount() const override { return reader_.entryCount(); }

  void ForEachEntry(const std::function<void(const SourceEntry&)>& visit) const override {
    reader_.ForEachEntry([&](const ArchiveEntryView& entry) {
      // The values go by position and must follow the field order of SourceEntry; path and name
      // share a type, so swapping them would still compile. The bare 0 fills layoutB, which this
      // layout does not use.
      visit({entry.path, entry.name, entry.depth, entry.isDirectory,
             entry.isDirectory ? 0 : std::uint64_t{entry.size}, entry, 0, entry.offset});
      // The visitor returns nothing and so cannot end the walk; a caller that is done, as extract
      // -p after a failed write, ignores the remaining entries itself.
      return true;
    });
  }

  std::optional<std::uint64_t> OriginalSize(const SourceEntry& entry,
                                            std::string& reason) const override {
    return reader_.OriginalSize(entry.layoutA, reason);
  }

  // The reader refuses shared or overlapping blocks as it opens the archive.
  std::optional<std::string> Refusal(const SourceEntry&) const override { return std::nullopt; }

  bool ReadFile(const SourceEntry& entry, const ByteSink& sink,
                std::string& reason) const override {
    return reader_.ReadFile(entry.layoutA, sink, reason);
  }

  std::optional<std::string> Problem() const override { return std::nullopt; }

  // No block is read twice and each inflates to what its checked length word says.
  std::optional<std::uint64_t> DefaultOutputBound() const override { return std::nullopt; }

 private:
  ArchiveReader reader_;
};

// Layout B stores file data as they are (only scrambled): stored and original size agree.
class LayoutBSource final : public EntrySource {
 public:
  // The overlaps are asked of archive_, since the parameter has been moved from by then. That
  // relies on archive_ being declared before overlapping_, as members are initialised in
  // declaration order.
  explicit LayoutBSource(LayoutBArchive archive)
      : archive_(std::move(archive)), overlapping_(archive_.OverlappingRuns()) {}

  std::string Kind() const override { return archive_.Description(); }
  std::uint64_t TotalSize() const override { return archive_.imageSize(); }
  std::size_t EntryCount() const override { return archive_.entries().size(); }

  void ForEachEntry(const std::function<void(const SourceEntry&)>& visit) const override {
    archive_.ForEachEntry([&](const LayoutBEntryView& entry) {
      // Here layoutA stays empty and entry.index goes into layoutB, the key for both Refusal and
      // ReadFile.
      visit({entry.path,
             entry.name,
             entry.depth,
             entry.isDirectory,
             entry.isDirectory ? 0 : std::uint64_t{entry.entry.info.size},
             {},
             entry.index,
             entry.entry.info.offset});
    });
  }

  // Cannot fail, so the reason is left untouched.
  std::optional<std::uint64_t> OriginalSize(const SourceEntry& entry, std::string&) const override {
    return entry.storedSize;
  }

  std::optional<std::string> Refusal(const SourceEntry& entry) const override {
    // Maps an entry's index to that of another entry it overlaps, whose path then goes into the
    // reason.
    const auto other = overlapping_.find(entry.layoutB);
    if (other == overlapping_.end()) return std::nullopt;
    return OverlapReason(archive_.PathOf(other->second));
  }

  bool ReadFile(const SourceEntry& entry, const ByteSink& sink,
                std::string& reason) const override {
    // The index is not range-checked, so the entry must come from this same source.
    return archive_.ReadFile(archive_.entries()[entry.layoutB], sink, reason);
  }

  std::optional<std::string> Problem() const override {
    if (archive_.complete()) return std::nullopt;
    return archive_.problem();
  }

  std::optional<std::uint64_t> DefaultOutputBound() const override {
    // An image of 1 MiB gives a bound of 64 MiB. Extract counts each file's full size against it,
    // even where files share data.
    return archive_.imageSize() * kLayoutBOutputFactor;
  }

 private:
  LayoutBArchive archive_;
  std::unordered_map<std::size_t, std::size_t> overlapping_;
};

}  // namespace

// On nullptr the error line is already printed, so callers just return their failure status.
std::unique_ptr<EntrySource> OpenEntrySourceOrReport(const std::string& path,
                                                     const LayoutBOptions& layoutB) {
  if (layoutB.enabled) {
    auto archive = LayoutBArchive::OpenOrReport(path, layoutB.Settings());
    if (!archive) return nullptr;
    return std::make_unique<LayoutBSource>(std::move(*archive));
  }
  auto reader = OpenArchiveOrReport(path);
  if (!reader) return nullptr;
  return std::make_unique<LayoutASource>(std::move(*reader));
}

}  // namespace sdf::cli
