/*
 * Reads an archive's directory tree without recursion and checks it against damage on the way.
 * Each directory block passes through length checks, a claim on its byte range, descrambling and a
 * check of its entries; the entries then wait in a stack frame until the walk gives them a node
 * index. A node enters the shared list before its own block is read, so its children can name it
 * as parent and messages can spell its path. The claim map is what stops cycles and shared blocks,
 * and a mode flag decides whether a fault ends the walk or costs one branch.
 */
#include "archive/directory_reader.h"

#include <algorithm>
#include <map>
#include <optional>

#include "archive/format.h"
#include "archive/hex_offset.h"
#include "archive/rolling_xor.h"
#include "platform/little_endian.h"

namespace sdf {
namespace {

// Differs from kNoParent and cannot be mistaken for a node index: an entry takes at least 14 bytes
// of a claimed block, so the node count stays far below this value.
constexpr std::uint32_t kHeaderOwner = 0xFFFFFFFE;
constexpr std::uint32_t kNoParent = DirectoryNode::kNoParent;

// Works on a copy, so the caller's stored bytes stay scrambled. The writer's scrambling call also
// undoes itself.
std::uint32_t DescrambleWord(std::span<const std::byte, 4> stored) {
  std::byte word[4] = {stored[0], stored[1], stored[2], stored[3]};
  ScrambleArchive(word);
  return LoadLe32(word);
}

}  // namespace

// Holds the state of one traversal: the claimed ranges, the pending frames and the directory being
// filled. Run is meant to be called once per object, since the claims stay behind.
class ArchiveDirectory::Walk {
 public:
  Walk(ArchiveDirectory& directory, const ArchiveImage& image, OnDamage onDamage)
      : directory_(directory), image_(image), refuse_(onDamage == OnDamage::kRefuse) {}

  bool Run(std::uint32_t rootCount, std::string& reason) {
    // Claiming bytes 0 to 11 first makes a block offset that points into the header clash. The
    // root's block starts at 12, exactly where this range ends, so the two do not collide.
    claims_[0] = {layout::kHeaderSize, kHeaderOwner};
    if (!ReadBlockOrSkip(layout::kHeaderSize, rootCount, 0, kNoParent, reason)) return false;
    std::vector<DirectoryNode>& nodes = directory_.nodes_;
    while (!stack_.empty()) {
      Frame& frame = stack_.back();
      if (frame.next == frame.children.size()) {
        stack_.pop_back();
        continue;
      }
      // Copied out of the frame, because reading a subdirectory's block pushes onto the stack and
      // can move the frames. When damage is skipped, a directory with a bad block still keeps this
      // node, just without children.
      const DirectoryNode node = frame.children[frame.next++];
      const auto index = static_cast<std::uint32_t>(nodes.size());
      nodes.push_back(node);
      if (!node.isDirectory) {
        // File data are claimed as the walk reaches them, so a later directory block that lies on
        // them is caught as well.
        if (refuse_ && !Claim(node.offset, node.size, index, "its data", " overlap", reason)) {
          return false;
        }
        continue;
      }
      // `frame` may dangle once the stack grows.
      if (!ReadBlockOrSkip(node.offset, node.size, node.depth + 1, index, reason)) return false;
    }
    return true;
  }

 private:
  struct Claimed {
    std::uint64_t end = 0;
    std::uint32_t owner = 0;  // a node; kNoParent for the root's block, kHeaderOwner
  };
  // The entries of one directory and the position of the next one to visit. They get their node
  // index when visited, which yields the depth-first order.
  struct Frame {
    std::vector<DirectoryNode> children;
    std::size_t next = 0;
  };

  std::string Owner(std::uint32_t owner) const {
    if (quiet_) return {};
    if (owner == kHeaderOwner) return "the archive's header";
    if (owner == kNoParent) return "the root directory's block";
    return (directory_.nodes_[owner].isDirectory ? "the directory block of " : "the data of ") +
           directory_.PathOf(owner);
  }

  std::string Subject(std::uint32_t owner) const {
    if (quiet_) return {};
    return owner == kNoParent ? std::string("the root directory") : directory_.PathOf(owner);
  }

  // Takes [start, start + length) for `owner`, or explains which block already holds part of
  // it. Empty blocks (empty files of the stored types) hold no byte and always fit.
  bool Claim(std::uint64_t start, std::uint64_t length, std::uint32_t owner, const char* what,
             const char* verb, std::string& reason) {
    if (length == 0) return true;
    const std::uint64_t end = start + length;
    // Held ranges never overlap, so only two can clash: the first one starting at or after `start`
    // and the one just before it. With [0, 12) and [12, 50) held, a request for [40, 60) finds
    // nothing at or after 40, but its predecessor ends at 50 and clashes.
    auto next = claims_.lower_bound(start);
    std::optional<std::uint32_t> clash;
    if (next != claims_.end() && next->first < end) clash = next->second.owner;
    if (!clash && next != claims_.begin() && std::prev(next)->second.end > start) {
      clash = std::prev(next)->second.owner;
    }
    if (clash) {
      reason = Subject(owner) + ": " + what + " at " + HexOffset(start) + verb +
              " a block already in use, " + Owner(*clash);
      return false;
    }
    // `next` is the element that will follow the new range, so the hint spares a second search.
    claims_.emplace_hint(next, start, Claimed{end, owner});
    return true;
  }

  // ReadBlock; when skipping damage, a damaged block is noted and its branch left out.
  bool ReadBlockOrSkip(std::uint32_t blockOffset, std::uint32_t count, std::uint32_t depth,
                       std::uint32_t owner, std::string& reason) {
    if (refuse_) return ReadBlock(blockOffset, count, depth, owner, reason);
    // Only the first fault is told: the others are not explained, since a message names a
    // path, which costs its depth.
    quiet_ = !reason.empty();
    std::string fault;
    if (!ReadBlock(blockOffset, count, depth, owner, fault) && reason.empty()) {
      reason = std::move(fault);
    }
    return true;
  }

  // Reads the directory block of `owner` at `blockOffset` holding `count` entries, and pushes
  // its entries for the walk. Names are checked to end inside the body and records to follow
  // one another without overlapping, as the writer lays them out.
  bool ReadBlock(std::uint32_t blockOffset, std::uint32_t count, std::uint32_t depth,
                 std::uint32_t owner, std::string& reason) {
    // Built only for a message: a path costs the depth of the tree.
    const auto where = [&] {
      if (quiet_) return std::string();
      return owner == kNoParent ? std::string("the root directory's block")
                                : "the directory block of " + directory_.PathOf(owner);
    };
    const std::uint64_t imageSize = image_.Size();
    // Widened before adding: an offset of 0xFFFFFFFE gives 0x100000002 here, where 32 bits would
    // wrap to 2 and pass the check.
    const std::uint64_t bodyStart = std::uint64_t{blockOffset} + layout::kBlockLengthSize;
    if (bodyStart > imageSize) {
      reason = where() + " at " + HexOffset(blockOffset) + " lies beyond the end of the archive";
      return false;
    }
    std::byte word[layout::kBlockLengthSize];
    std::string readFault;
    if (!image_.ReadAt(blockOffset, word, readFault)) {
      reason = where() + ": " + readFault;
      return false;
    }
    const std::uint32_t length = DescrambleWord(word);
    if (bodyStart + length > imageSize) {
      reason = where() + " at " + HexOffset(blockOffset) + " runs past the end of the archive";
      return false;
    }
    // An entry with an empty name takes 14 bytes, so 3 entries need at least 42. This also bounds
    // the `reserve` below by the real body length and keeps the table slots inside the body.
    if (std::uint64_t{count} * layout::EntryFootprint(0) > length) {
      reason = where() + " at " + HexOffset(blockOffset) + " is too short for its " +
              std::to_string(count) + " entries";
      return false;
    }
    // Made once the length is known to fit and before the body is read. The claim stays even if an
    // entry later proves bad, so a skipped block cannot be read again through another link.
    if (!Claim(blockOffset, layout::kBlockLengthSize + std::uint64_t{length}, owner,
               "its directory block", " overlaps", reason)) {
      return false;
    }
    std::vector<std::byte> body(length);
    if (!image_.ReadAt(bodyStart, body, readFault)) {
      reason = where() + ": " + readFault;
      return false;
    }
    ScrambleArchive(body);
    directory_.descrambled_ += layout::kBlockLengthSize + std::uint64_t{length};

    Frame frame;
    frame.children.reserve(count);
    std::string& names = directory_.names_;
    const std::size_t namesBefore = names.size();
    // Lowest offset the next record may have, at first the end of the table. With 2 entries it
    // starts at 8; a record at 8 named "A" moves it to 19. Gaps between records are accepted,
    // steps backwards are not.
    std::uint64_t nextFree = std::uint64_t{layout::kTableSlotSize} * count;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t at = LoadLe32(body.data() + layout::kTableSlotSize * i);
      const auto entry = [&] {
        return quiet_ ? std::string() : "entry " + std::to_string(i) + " of " + where();
      };
      const auto fail = [&](std::string text) {
        reason = std::move(text);
        names.resize(namesBefore);  // a skipped block leaves no names behind
        return false;
      };
      // The fixed size includes the name's 0 byte, so past this check the numbers, the flags and
      // at least one name byte can be read inside the body.
      if (at < nextFree || std::uint64_t{at} + layout::kEntryRecordFixedSize > length) {
        return fail(entry() + " has a record offset out of place");
      }
      const std::byte* record = body.data() + at;
      const auto* nameStart = reinterpret_cast<const char*>(record + layout::kEntryNameOffset);
      const auto* bodyEnd = reinterpret_cast<const char*>(body.data() + length);
      const char* nameEnd = std::find(nameStart, bodyEnd, '\0');
      if (nameEnd == bodyEnd) return fail(entry() + " has a name without its end");
      const auto flags = static_cast<std::uint8_t>(record[layout::kEntryFlagsOffset]);
      // Leaves only 0 or 1, which is why the test for a directory below can be a plain comparison
      // with 0.
      if ((flags & ~layout::kEntryFlagDirectory) != 0) {
        return fail(entry() + " has unknown flags " + HexOffset(flags));
      }
      DirectoryNode node;
      // An offset and not a pointer, since the shared name string may move as it grows.
      node.nameStart = static_cast<std::uint32_t>(names.size());
      node.nameLength = static_cast<std::uint32_t>(nameEnd - nameStart);
      names.append(nameStart, nameEnd);
      node.isDirectory = flags != 0;
      node.size = LoadLe32(record + layout::kEntrySizeOffset);
      node.offset = LoadLe32(record + layout::kEntryOffsetOffset);
      node.depth = depth;
      node.parent = owner;
      if (refuse_ && !node.isDirectory && std::uint64_t{node.offset} + node.size > imageSize) {
        // This entry has no node yet, so PathOf can only supply its directory; the name is added
        // from the body.
        const std::string prefix = owner == kNoParent ? "" : directory_.PathOf(owner) + "/";
        return fail("data of " + prefix + std::string(nameStart, nameEnd) +
                    " lies beyond the end of the archive");
      }
      nextFree = std::uint64_t{node.nameLength} + at + layout::kEntryRecordFixedSize;
      frame.children.push_back(node);
    }
    // Reached only when every entry has passed, so a block hands over its whole list or nothing.
    ++directory_.directoryCount_;
    stack_.push_back(std::move(frame));
    return true;
  }

  ArchiveDirectory& directory_;
  const ArchiveImage& image_;
  const bool refuse_;
  bool quiet_ = false;                       // faults are noted without their message
  std::map<std::uint64_t, Claimed> claims_;  // by start offset; never overlapping
  std::vector<Frame> stack_;
};

// Starts from an empty directory, so an object can be reused. `reason` is not cleared: when
// skipping damage, text already in it counts as the first fault and keeps new ones from being
// told. After a refusal the nodes read so far remain.
bool ArchiveDirectory::Read(const ArchiveImage& image, std::uint32_t rootCount, OnDamage onDamage,
                            std::string& reason) {
  *this = ArchiveDirectory();
  return Walk(*this, image, onDamage).Run(rootCount, reason);
}

// Follows the parent links upwards, then joins the names in reverse: for a file F in A/B the chain
// is F, B, A and the result "A/B/F".
std::string ArchiveDirectory::PathOf(std::uint32_t node) const {
  std::vector<std::uint32_t> chain;
  for (std::uint32_t at = node; at != kNoParent; at = nodes_[at].parent) chain.push_back(at);
  std::string path;
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!path.empty()) path += '/';
    path += NameOf(nodes_[*it]);
  }
  return path;
}

}  // namespace sdf
