/*
 * Puts a playing time in front of an MP3 file's bytes and stores the result beside it under the
 * derived name. Begin works out the target path, refuses a target that is the input, copies the
 * input behind a four-byte gap and returns a writer that owns the unfinished output. Finish fills
 * the gap and commits, so it needs a successful Begin first; TryWriteMpdFile runs both in one go.
 * Failures in either step pass through Fail, which sends the diagnostic line and builds the
 * Problem to return.
 */
#include "mp3prep/mpd_file.h"

#include <bit>
#include <cstdint>
#include <system_error>
#include <vector>

#include "platform/file.h"
#include "platform/little_endian.h"
#include "platform/path_text.h"
#include "platform/replacing_file.h"
#include "platform/same_file.h"

namespace sdf {
namespace {

constexpr std::string_view kPrefix = "WriteMpdFile(): ";
constexpr std::size_t kCutLength = 4;

// Sends the diagnostic line of a failure and gives it as the caller's result.
Problem Fail(const DebugOutput& diagnostics, std::string_view what, std::string_view path,
             const std::error_code& error = {}) {
  std::string line(kPrefix);
  line.append(what).append(" ").append(path);
  if (error) line.append(": ").append(error.message());
  line.push_back('\n');
  diagnostics.Send(line);
  // The path has its own field here, so the reason leaves it out: for "cannot open" and "a.mp3"
  // the line says "cannot open a.mp3" while the reason starts "cannot open: " and goes on with the
  // system's message.
  return {std::string(path), error ? std::string(what) + ": " + error.message() : std::string(what)};
}

}  // namespace

std::array<std::byte, kMpdHeaderSize> StoreMpdHeader(const MpdHeader& header) {
  std::array<std::byte, kMpdHeaderSize> bytes{};
  // The float's bit pattern is kept and its byte order fixed: 1.0 is 0x3F800000 and is stored as
  // 00 00 80 3F on every machine.
  StoreLe32(bytes.data(), std::bit_cast<std::uint32_t>(header.seconds));
  return bytes;
}

std::optional<MpdHeader> LoadMpdHeader(std::span<const std::byte> bytes) {
  if (bytes.size() < kMpdHeaderSize) return std::nullopt;
  return MpdHeader{std::bit_cast<float>(LoadLe32(bytes.data()))};
}

std::optional<std::string> MpdOutputPath(std::string_view path) {
  if (path.size() < kCutLength) return std::nullopt;
  // The size check above keeps this subtraction from wrapping below zero. "a.mp3" has 5 bytes,
  // keeps 1 and becomes "a.mpd".
  std::string output(path.substr(0, path.size() - kCutLength));
  output += ".mpd";
  return output;
}

bool MpdOutputIsInput(std::string_view path) {
  const auto output = MpdOutputPath(path);
  if (!output) return false;
  // Equal text settles it without asking the file system: "a.mpd" maps to itself. Different
  // spellings can still reach one file, which the check below looks for.
  if (*output == path) return true;
  std::error_code error;
  return IsSameFile(PathFromUtf8(path), PathFromUtf8(*output), error);
}

MpdFileWriter::MpdFileWriter(std::string outputPath, ReplacingFile output,
                             DebugOutput diagnostics)
    : outputPath_(std::move(outputPath)),
      output_(std::move(output)),
      diagnostics_(std::move(diagnostics)) {}

MpdFileWriter::MpdFileWriter(MpdFileWriter&&) noexcept = default;
MpdFileWriter::~MpdFileWriter() = default;

MpdFileWriter::Started MpdFileWriter::Begin(std::string_view path,
                                            const DebugOutput& diagnostics) {
  const auto outputPath = MpdOutputPath(path);
  if (!outputPath) {
    Problem problem = Fail(diagnostics, "no output name for", path);
    problem.reason = "no name for its MPD file (the name has fewer than four characters)";
    return {std::nullopt, std::move(problem)};
  }
  if (MpdOutputIsInput(path)) {
    return {std::nullopt, Fail(diagnostics, "output would overwrite its input", path)};
  }
  // With the input opened first, a missing MP3 file fails before any temporary output exists.
  std::error_code error;
  auto input = File::OpenForReading(PathFromUtf8(path), error);
  if (!input) {
    return {std::nullopt, Fail(diagnostics, "cannot open", path, error)};
  }
  auto output = ReplacingFile::Create(PathFromUtf8(*outputPath), error);
  if (!output) {
    return {std::nullopt, Fail(diagnostics, "cannot write", *outputPath, error)};
  }
  // Room for the header, which is written once the playing time is known.
  if (!output->file().Seek(kMpdHeaderSize, error)) {
    return {std::nullopt, Fail(diagnostics, "cannot write", *outputPath, error)};
  }
  std::vector<std::byte> chunk(kMpdCopyChunkSize);
  for (;;) {
    const auto got = input->Read(chunk, error);
    if (!got) {
      return {std::nullopt, Fail(diagnostics, "cannot read", path, error)};
    }
    if (*got == 0) break;
    if (!output->file().Write(std::span(chunk).first(*got), error)) {
      return {std::nullopt, Fail(diagnostics, "cannot write", *outputPath, error)};
    }
    // A read that does not fill the chunk is taken as the last one. A file of exactly 65535 bytes
    // fills the first chunk, so it ends through the empty read above instead.
    if (*got < chunk.size()) break;
  }
  // Flushed now, so that the commit behind the header has almost nothing left to flush.
  if (!output->file().Sync(error)) {
    return {std::nullopt, Fail(diagnostics, "cannot write", *outputPath, error)};
  }
  return {MpdFileWriter(*outputPath, std::move(*output), diagnostics), std::nullopt};
}

std::optional<Problem> MpdFileWriter::Finish(float seconds) {
  std::error_code error;
  // Overwrites just the four bytes that Begin skipped; the MP3 bytes from offset 4 on stay as
  // copied.
  if (!output_->file().Seek(0, error) ||
      !output_->file().Write(StoreMpdHeader({seconds}), error)) {
    return Fail(diagnostics_, "cannot write", outputPath_, error);
  }
  if (!output_->Commit(error)) return Fail(diagnostics_, "cannot put in place", outputPath_, error);
  return std::nullopt;
}

std::optional<Problem> TryWriteMpdFile(std::string_view path, float seconds,
                                       const DebugOutput& diagnostics) {
  auto started = MpdFileWriter::Begin(path, diagnostics);
  if (!started.writer) return started.problem;
  return started.writer->Finish(seconds);
}

bool WriteMpdFile(std::string_view path, float seconds, const DebugOutput& diagnostics) {
  // An empty optional means success, so the negation turns "no problem" into true.
  return !TryWriteMpdFile(path, seconds, diagnostics);
}

}  // namespace sdf
