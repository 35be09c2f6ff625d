/*
 * Validates the fixed header fields first and then adds up the tag length from the header alone,
 * so the result may exceed the span given.
 */
#include "mp3prep/id3v2_tag.h"

namespace sdf {
namespace {

constexpr std::size_t kMajorVersionOffset = 3;
constexpr std::size_t kRevisionOffset = 4;
constexpr std::size_t kFlagsOffset = 5;
constexpr std::size_t kSizeOffset = 6;
constexpr std::uint8_t kFooterFlag = 0x10;  // only defined from version 4 on
constexpr std::uint32_t kFooterSize = 10;

std::uint8_t At(std::span<const std::byte> bytes, std::size_t index) {
  return static_cast<std::uint8_t>(bytes[index]);
}

}  // namespace

std::optional<std::uint32_t> Id3v2TagLength(std::span<const std::byte> head) {
  // Keeps the fixed indexes below, up to 9, inside the span.
  if (head.size() < kId3v2HeaderSize) return std::nullopt;
  if (At(head, 0) != 'I' || At(head, 1) != 'D' || At(head, 2) != '3') return std::nullopt;
  const std::uint8_t major = At(head, kMajorVersionOffset);
  if (major < 2 || major > 4 || At(head, kRevisionOffset) == 0xFF) return std::nullopt;
  std::uint32_t bodySize = 0;
  for (std::size_t i = kSizeOffset; i < kSizeOffset + 4; ++i) {
    if ((At(head, i) & 0x80) != 0) return std::nullopt;
    // Seven bits per byte, highest first: 00 00 02 01 gives 2 * 128 + 1 = 257, so a tag of 267
    // bytes, or 277 with a footer.
    bodySize = bodySize << 7 | At(head, i);
  }
  const bool footer = major == 4 && (At(head, kFlagsOffset) & kFooterFlag) != 0;
  // The body size has at most 28 bits, so this sum cannot overflow.
  return static_cast<std::uint32_t>(kId3v2HeaderSize) + bodySize + (footer ? kFooterSize : 0);
}

}  // namespace sdf
