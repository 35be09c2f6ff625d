// Recognises an ID3v2 tag at the start of a file and tells how long it is. An MP3 file that
// begins with such a tag (titles, often cover art of tens or hundreds of KB) has its audio
// behind it; decoding from inside the tag would take the tag's bytes for frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace sdf {

inline constexpr std::size_t kId3v2HeaderSize = 10;

// The length of the whole tag (header, body and, when flagged, footer) whose header is the
// first kId3v2HeaderSize bytes of `head`. nullopt when `head` is shorter or does not begin
// with a valid ID3v2 header: "ID3", major version 2 to 4, a revision other than 0xFF and a
// size of four 7-bit bytes.
std::optional<std::uint32_t> Id3v2TagLength(std::span<const std::byte> head);

}  // namespace sdf
