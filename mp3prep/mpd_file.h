// The MPD file: a piece of music as the game's data holds it, an MP3 file with its playing time
// in front.
//
//   offset  size  field
//   0       4     MpdHeader: playing time in seconds, IEEE-754 single precision, little-endian
//   4       n     the n bytes of the MP3 file, complete and unchanged
//
// There is no magic number, version or length: an MPD file is always exactly 4 bytes longer
// than the MP3 file it was made from. It lies beside the MP3 file, under the MP3 file's path
// with its last four characters replaced by ".mpd".
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/debug_output.h"
#include "platform/problem.h"
#include "platform/replacing_file.h"

namespace sdf {

inline constexpr std::size_t kMpdHeaderSize = 4;
// The copy behind the header reads the MP3 file this many bytes at a time.
inline constexpr std::size_t kMpdCopyChunkSize = 0xFFFF;

struct MpdHeader {
  float seconds = 0;
};

std::array<std::byte, kMpdHeaderSize> StoreMpdHeader(const MpdHeader& header);
// nullopt when `bytes` is shorter than the header.
std::optional<MpdHeader> LoadMpdHeader(std::span<const std::byte> bytes);

// The MPD file's path for the MP3 file at `path`: exactly four characters cut, whatever they
// are (TRACK01.MP3 gives TRACK01.mpd, X.MP3.BAK gives X.MP3.mpd), then ".mpd". nullopt when
// `path` has fewer than four characters.
std::optional<std::string> MpdOutputPath(std::string_view path);

// Writes the MPD file for the MP3 file at `path`: `seconds` as the header, then the MP3 file's
// bytes, copied in reads of kMpdCopyChunkSize bytes. The file is written under a temporary
// name beside the target and renamed over it when complete and flushed, so an existing MPD
// file is either replaced whole or left as it was.
//
// False, with no MPD file created or changed, when there is no output path, the output path
// names the input file itself (also through a link or a case-blind file system), the input
// cannot be opened or read, or the output cannot be created, written or put in place. Each
// failure sends one line naming it to `diagnostics`.
bool WriteMpdFile(std::string_view path, float seconds, const DebugOutput& diagnostics = {});
// WriteMpdFile with what went wrong: the file it concerns (the MP3 file, or the MPD file for
// "cannot write" and "cannot put in place") and the reason with the system's word, as in
// "cannot write: No space left on device"; nullopt once the MPD file is in place.
std::optional<Problem> TryWriteMpdFile(std::string_view path, float seconds,
                                       const DebugOutput& diagnostics = {});

// WriteMpdFile in two steps, so that the copy of a long MP3 file can run while its playing
// time is still being measured: Begin copies the MP3 bytes behind room for the header into a
// temporary file beside the target and flushes them; Finish writes the header and puts the
// file in place. Destroyed without a successful Finish, it leaves the target as it was and
// removes the temporary file. The diagnostic lines are WriteMpdFile's.
class MpdFileWriter {
 public:
  // The writer with the MP3 bytes copied, or what went wrong as TryWriteMpdFile says.
  struct Started;
  static Started Begin(std::string_view path, const DebugOutput& diagnostics = {});
  MpdFileWriter(MpdFileWriter&&) noexcept;
  MpdFileWriter& operator=(MpdFileWriter&&) = delete;
  ~MpdFileWriter();

  // What went wrong as TryWriteMpdFile says, or nullopt once the MPD file is in place.
  std::optional<Problem> Finish(float seconds);

 private:
  MpdFileWriter(std::string outputPath, ReplacingFile output, DebugOutput diagnostics);

  std::string outputPath_;
  std::optional<ReplacingFile> output_;
  DebugOutput diagnostics_;
};

struct MpdFileWriter::Started {
  std::optional<MpdFileWriter> writer;
  std::optional<Problem> problem;  // set exactly when `writer` is not
};

// True when the output path for `path` names the file at `path` itself: converting it would
// destroy its own input.
bool MpdOutputIsInput(std::string_view path);

}  // namespace sdf
