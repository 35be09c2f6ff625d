#include "archive/archive_reader.h"

#include <algorithm>
#include <cstdio>
#include <map>

#include "archive/keys.h"
#include "archive/rolling_xor.h"
#include "platform/little_endian.h"

namespace sdf {
namespace {

std::uint32_t DescrambleWord(const std::byte* p) {
  std::byte word[4] = {p[0], p[1], p[2], p[3]};
  ScrambleArchive(word);
  return LoadLe32(word);
}

std::string Hex(std::uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
  return text;
}

// ScrambleArchive over one unit that arrives in pieces: the key stream of the whole unit,
// applied to each piece in turn. Every piece but the last must be a whole number of words.
class StreamingDescrambler {
 public:
  explicit StreamingDescrambler(std::uint32_t unitLength)
      : key_(unitLength ^ ArchiveKey), remaining_(unitLength) {}

  void Apply(std::span<std::byte> piece) {
    std::size_t at = 0;
    for (; at + 4 <= piece.size() && remaining_ > 3; at += 4) {
      StoreLe32(piece.data() + at, LoadLe32(piece.data() + at) ^ key_);
      const unsigned turn = key_ % 32;
      key_ = ((key_ >> turn) | (turn == 0 ? 0 : key_ << (32 - turn))) ^ remaining_;
      remaining_ -= 4;
    }
    // The last 1 to 3 bytes of the unit stay as they are.
  }

 private:
  std::uint32_t key_;
  std::uint32_t remaining_;
};

constexpr std::size_t kReadWindow = PackedBlockInflater::kInflateWindow;

}  // namespace

// Walks the tree once at open. Every block is claimed before it is read: a claim that meets
// another block refuses the archive, so the blocks read together never exceed the file.
class ArchiveReader::Parser {
 public:
  explicit Parser(ArchiveReader& reader) : reader_(reader) {}

  bool Run(std::uint32_t rootCount, std::string& error) {
    claims_[0] = {layout::kHeaderSize, kHeader};
    if (!ReadBlock(layout::kHeaderSize, rootCount, 0, kNoParent, error)) return false;
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next == frame.children.size()) {
        stack_.pop_back();
        continue;
      }
      Node node = frame.children[frame.next++];
      const auto index = static_cast<std::uint32_t>(reader_.nodes_.size());
      reader_.nodes_.push_back(node);
      if (!node.isDirectory) {
        if (!Claim(node.offset, node.size, index, "its data", " overlap", error)) return false;
        continue;
      }
      // `frame` may dangle once the stack grows.
      if (!ReadBlock(node.offset, node.size, node.depth + 1, index, error)) return false;
    }
    return true;
  }

 private:
  static constexpr std::uint32_t kHeader = 0xFFFFFFFE;

  struct Claimed {
    std::uint64_t end = 0;
    std::uint32_t owner = 0;  // a node; kNoParent for the root's block, kHeader for the header
  };
  struct Frame {
    std::vector<Node> children;
    std::size_t next = 0;
  };

  std::string Owner(std::uint32_t owner) const {
    if (owner == kHeader) return "the archive's header";
    if (owner == kNoParent) return "the root directory's block";
    const Node& node = reader_.nodes_[owner];
    return (node.isDirectory ? "the directory block of " : "the data of ") + reader_.PathOf(owner);
  }

  std::string Subject(std::uint32_t owner) const {
    return owner == kNoParent ? std::string("the root directory") : reader_.PathOf(owner);
  }

  // Takes [start, start + length) for `owner`, or explains which block already holds part of
  // it. Empty blocks (empty files of the stored types) hold no byte and always fit.
  bool Claim(std::uint64_t start, std::uint64_t length, std::uint32_t owner, const char* what,
             const char* verb, std::string& error) {
    if (length == 0) return true;
    const std::uint64_t end = start + length;
    auto next = claims_.lower_bound(start);
    std::optional<std::uint32_t> clash;
    if (next != claims_.end() && next->first < end) clash = next->second.owner;
    if (!clash && next != claims_.begin() && std::prev(next)->second.end > start) {
      clash = std::prev(next)->second.owner;
    }
    if (clash) {
      error = Subject(owner) + ": " + what + " at " + Hex(start) + verb +
              " a block already in use, " + Owner(*clash);
      return false;
    }
    claims_.emplace_hint(next, start, Claimed{end, owner});
    return true;
  }

  // Reads the directory block of `owner` at `blockOffset` holding `count` entries, and pushes
  // its entries for the walk. Names are checked to end inside the body and records to follow
  // one another without overlapping, as the writer lays them out.
  bool ReadBlock(std::uint32_t blockOffset, std::uint32_t count, std::uint32_t depth,
                 std::uint32_t owner, std::string& error) {
    // Built only for a message: a path costs the depth of the tree.
    const auto where = [&] {
      return owner == kNoParent ? std::string("the root directory's block")
                                : "the directory block of " + reader_.PathOf(owner);
    };
    const std::uint64_t bodyStart = std::uint64_t{blockOffset} + layout::kBlockLengthSize;
    if (bodyStart > reader_.imageSize_) {
      error = where() + " at " + Hex(blockOffset) + " lies beyond the end of the archive";
      return false;
    }
    std::byte word[layout::kBlockLengthSize];
    if (!reader_.ReadImage(blockOffset, word, error)) return false;
    const std::uint32_t length = DescrambleWord(word);
    if (bodyStart + length > reader_.imageSize_) {
      error = where() + " at " + Hex(blockOffset) + " runs past the end of the archive";
      return false;
    }
    if (std::uint64_t{count} * layout::EntryFootprint(0) > length) {
      error = where() + " at " + Hex(blockOffset) + " is too short for its " +
              std::to_string(count) + " entries";
      return false;
    }
    if (!Claim(blockOffset, layout::kBlockLengthSize + std::uint64_t{length}, owner,
               "its directory block", " overlaps", error)) {
      return false;
    }
    std::vector<std::byte> body(length);
    if (!reader_.ReadImage(bodyStart, body, error)) return false;
    ScrambleArchive(body);
    reader_.work_.descrambled += layout::kBlockLengthSize + std::uint64_t{length};

    Frame frame;
    frame.children.reserve(count);
    std::uint64_t nextFree = std::uint64_t{layout::kTableSlotSize} * count;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t at = LoadLe32(body.data() + layout::kTableSlotSize * i);
      const auto entry = [&] { return "entry " + std::to_string(i) + " of " + where(); };
      if (at < nextFree || std::uint64_t{at} + layout::kEntryRecordFixedSize > length) {
        error = entry() + " has a record offset out of place";
        return false;
      }
      const std::byte* record = body.data() + at;
      const auto* nameStart = reinterpret_cast<const char*>(record + layout::kEntryNameOffset);
      const auto* bodyEnd = reinterpret_cast<const char*>(body.data() + length);
      const char* nameEnd = std::find(nameStart, bodyEnd, '\0');
      if (nameEnd == bodyEnd) {
        error = entry() + " has a name without its end";
        return false;
      }
      const auto flags = static_cast<std::uint8_t>(record[layout::kEntryFlagsOffset]);
      if ((flags & ~layout::kEntryFlagDirectory) != 0) {
        error = entry() + " has unknown flags " + Hex(flags);
        return false;
      }
      Node node;
      node.nameStart = static_cast<std::uint32_t>(reader_.names_.size());
      node.nameLength = static_cast<std::uint32_t>(nameEnd - nameStart);
      reader_.names_.append(nameStart, nameEnd);
      node.isDirectory = flags != 0;
      node.size = LoadLe32(record + layout::kEntrySizeOffset);
      node.offset = LoadLe32(record + layout::kEntryOffsetOffset);
      node.depth = depth;
      node.parent = owner;
      if (!node.isDirectory && std::uint64_t{node.offset} + node.size > reader_.imageSize_) {
        const std::string prefix = owner == kNoParent ? "" : reader_.PathOf(owner) + "/";
        error = "data of " + prefix + std::string(nameStart, nameEnd) +
                " lies beyond the end of the archive";
        return false;
      }
      nextFree = std::uint64_t{node.nameLength} + at + layout::kEntryRecordFixedSize;
      frame.children.push_back(node);
    }
    ++reader_.directoryCount_;
    stack_.push_back(std::move(frame));
    return true;
  }

  ArchiveReader& reader_;
  std::map<std::uint64_t, Claimed> claims_;  // by start offset; never overlapping
  std::vector<Frame> stack_;                 // explicit: an archive can nest as deep as it is long
};

std::optional<ArchiveReader> ArchiveReader::Open(const std::filesystem::path& path,
                                                 std::string& error) {
  std::error_code ioError;
  auto file = File::OpenForReading(path, ioError);
  auto size = file ? file->Size(ioError) : std::nullopt;
  if (!size) {
    error = "cannot open (" + ioError.message() + ")";
    return std::nullopt;
  }
  ArchiveReader reader;
  reader.file_ = std::move(file);
  reader.imageSize_ = *size;
  if (!reader.Parse(error)) return std::nullopt;
  return reader;
}

std::optional<ArchiveReader> ArchiveReader::FromBytes(std::span<const std::byte> image,
                                                      std::string& error) {
  ArchiveReader reader;
  reader.image_ = image;
  reader.imageSize_ = image.size();
  if (!reader.Parse(error)) return std::nullopt;
  return reader;
}

bool ArchiveReader::ReadImage(std::uint64_t offset, std::span<std::byte> out,
                              std::string& reason) const {
  if (!file_) {
    if (offset > image_.size() || out.size() > image_.size() - offset) {
      reason = "the archive ends before " + Hex(offset + out.size());
      return false;
    }
    std::copy_n(image_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return true;
  }
  std::error_code error;
  auto got = file_->ReadAt(offset, out, error);
  if (!got) {
    reason = "cannot read the archive at " + Hex(offset) + " (" + error.message() + ")";
    return false;
  }
  if (*got != out.size()) {
    reason = "the archive ends at " + Hex(offset + *got) + ", before " + Hex(offset + out.size()) +
             " (it was cut short while it was read)";
    return false;
  }
  return true;
}

bool ArchiveReader::Parse(std::string& error) {
  if (imageSize_ < layout::kHeaderSize) {
    error = "too short to be an SDF archive (" + std::to_string(imageSize_) + " bytes)";
    return false;
  }
  std::byte header[layout::kHeaderSize];
  if (!ReadImage(0, header, error)) return false;
  if (!std::equal(layout::kMagic.begin(), layout::kMagic.end(), header)) {
    error = "not an SDF archive (no RYS signature)";
    return false;
  }
  const auto flags = static_cast<std::uint8_t>(header[layout::kFlagsOffset]);
  auto type = ArchiveTypeFromHeaderFlags(flags);
  if (!type) {
    error = "unknown archive flags " + Hex(flags);
    return false;
  }
  type_ = *type;
  const std::uint32_t totalSize = LoadLe32(header + layout::kTotalSizeOffset);
  if (totalSize != imageSize_) {
    error = totalSize > imageSize_
                ? "archive is truncated: its header says " + std::to_string(totalSize) +
                      " bytes, the file has " + std::to_string(imageSize_)
                : "file has " + std::to_string(imageSize_) + " bytes, its header says " +
                      std::to_string(totalSize);
    return false;
  }
  totalSize_ = totalSize;
  const std::uint32_t rootCount = DescrambleWord(header + layout::kRootCountOffset);
  try {
    return Parser(*this).Run(rootCount, error);
  } catch (const std::bad_alloc&) {
    error = "not enough memory to read the archive's directory";
    return false;
  }
}

std::string ArchiveReader::PathOf(std::uint32_t node) const {
  std::vector<std::uint32_t> chain;
  for (std::uint32_t at = node; at != kNoParent; at = nodes_[at].parent) chain.push_back(at);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += '/';
    path.append(names_, nodes_[*it].nameStart, nodes_[*it].nameLength);
  }
  return path;
}

void ArchiveReader::ForEachEntry(const std::function<bool(const ArchiveEntryView&)>& visit) const {
  std::string path;
  std::vector<std::size_t> lengthAtDepth;  // the length of the parent's path at each depth
  for (const Node& node : nodes_) {
    lengthAtDepth.resize(std::size_t{node.depth} + 1, path.size());
    path.resize(lengthAtDepth[node.depth]);
    if (node.depth > 0) path += '/';
    const std::size_t nameAt = path.size();
    path.append(names_, node.nameStart, node.nameLength);
    ArchiveEntryView view;
    view.path = path;
    view.name = std::string_view(path).substr(nameAt);
    view.isDirectory = node.isDirectory;
    view.size = node.size;
    view.offset = node.offset;
    view.depth = node.depth;
    if (!visit(view)) return;
    if (node.isDirectory) {
      lengthAtDepth.resize(std::size_t{node.depth} + 2);
      lengthAtDepth[node.depth + 1] = path.size();
    }
  }
}

std::vector<ArchiveEntry> ArchiveReader::entries() const {
  std::vector<ArchiveEntry> all;
  all.reserve(nodes_.size());
  ForEachEntry([&](const ArchiveEntryView& view) {
    all.push_back({std::string(view.path), std::string(view.name), view.isDirectory, view.size,
                   view.offset, view.depth});
    return true;
  });
  return all;
}

bool ArchiveReader::ReadFile(const ArchiveEntryView& entry, const ByteSink& sink,
                             std::string& reason) const {
  if (entry.isDirectory || std::uint64_t{entry.offset} + entry.size > imageSize_) {
    reason = "not a file of this archive";
    return false;
  }
  const bool packed = IsCompressed(type_);
  if (packed && entry.size < kPackedBlockLengthSize) {
    reason = "packed block is shorter than its length word";
    return false;
  }
  std::optional<PackedBlockInflater> inflater;
  if (packed) {
    inflater.emplace(std::min<std::uint64_t>(layout::kMaxFileSize,
                                             MaxPackedLength(entry.size - kPackedBlockLengthSize)));
  }
  std::optional<StreamingDescrambler> descrambler;
  if (IsScrambled(type_)) descrambler.emplace(entry.size);

  std::vector<std::byte> window(std::min<std::size_t>(kReadWindow, entry.size));
  bool ok = true;
  for (std::uint64_t done = 0; ok && done < entry.size;) {
    const auto piece = std::span(window).first(
        static_cast<std::size_t>(std::min<std::uint64_t>(window.size(), entry.size - done)));
    if (!ReadImage(entry.offset + done, piece, reason)) return false;
    done += piece.size();
    if (descrambler) {
      descrambler->Apply(piece);
      work_.descrambled += piece.size();
    }
    if (inflater) {
      ok = inflater->Feed(piece, sink, reason);
    } else if (!sink(piece)) {
      reason.clear();
      return false;
    }
  }
  if (inflater) {
    ok = ok && inflater->Finish(sink, reason);
    work_.inflated += inflater->inflated();
  }
  return ok;
}

std::optional<std::vector<std::byte>> ArchiveReader::ReadFile(const ArchiveEntryView& entry,
                                                              std::string& error) const {
  std::vector<std::byte> data;
  std::string reason;
  const bool ok = ReadFile(
      entry,
      [&](std::span<const std::byte> piece) {
        data.insert(data.end(), piece.begin(), piece.end());
        return true;
      },
      reason);
  if (ok) return data;
  error = std::string(entry.path) + ": " + reason;
  return std::nullopt;
}

std::optional<std::uint32_t> ArchiveReader::OriginalSize(const ArchiveEntryView& entry,
                                                         std::string& error) const {
  if (!IsCompressed(type_)) return entry.size;
  if (entry.size < kPackedBlockLengthSize) {
    error = std::string(entry.path) + ": packed block is shorter than its length word";
    return std::nullopt;
  }
  std::byte word[4];
  std::string reason;
  if (!ReadImage(entry.offset, word, reason)) {
    error = std::string(entry.path) + ": " + reason;
    return std::nullopt;
  }
  // The first word of a scrambled unit depends only on the seed, that is on the unit's length.
  if (IsScrambled(type_)) RollingXor(word, entry.size ^ ArchiveKey, RollingXorTail::kLeave);
  return LoadLe32(word);
}

}  // namespace sdf
