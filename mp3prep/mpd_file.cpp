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

void Fail(const DebugOutput& diagnostics, std::string_view what, std::string_view path,
          const std::error_code& error = {}) {
  std::string line(kPrefix);
  line.append(what).append(" ").append(path);
  if (error) line.append(": ").append(error.message());
  line.push_back('\n');
  diagnostics.Send(line);
}

}  // namespace

std::array<std::byte, kMpdHeaderSize> StoreMpdHeader(const MpdHeader& header) {
  std::array<std::byte, kMpdHeaderSize> bytes{};
  StoreLe32(bytes.data(), std::bit_cast<std::uint32_t>(header.seconds));
  return bytes;
}

std::optional<MpdHeader> LoadMpdHeader(std::span<const std::byte> bytes) {
  if (bytes.size() < kMpdHeaderSize) return std::nullopt;
  return MpdHeader{std::bit_cast<float>(LoadLe32(bytes.data()))};
}

std::optional<std::string> MpdOutputPath(std::string_view path) {
  if (path.size() < kCutLength) return std::nullopt;
  std::string output(path.substr(0, path.size() - kCutLength));
  output += ".mpd";
  return output;
}

bool MpdOutputIsInput(std::string_view path) {
  const auto output = MpdOutputPath(path);
  if (!output) return false;
  if (*output == path) return true;
  std::error_code error;
  return IsSameFile(PathFromUtf8(path), PathFromUtf8(*output), error);
}

bool WriteMpdFile(std::string_view path, float seconds, const DebugOutput& diagnostics) {
  const auto outputPath = MpdOutputPath(path);
  if (!outputPath) {
    Fail(diagnostics, "no output name for", path);
    return false;
  }
  if (MpdOutputIsInput(path)) {
    Fail(diagnostics, "output would overwrite its input", path);
    return false;
  }
  std::error_code error;
  auto input = File::OpenForReading(PathFromUtf8(path), error);
  if (!input) {
    Fail(diagnostics, "cannot open", path, error);
    return false;
  }
  auto output = ReplacingFile::Create(PathFromUtf8(*outputPath), error);
  if (!output) {
    Fail(diagnostics, "cannot write", *outputPath, error);
    return false;
  }
  if (!output->file().Write(StoreMpdHeader({seconds}), error)) {
    Fail(diagnostics, "cannot write", *outputPath, error);
    return false;
  }
  std::vector<std::byte> chunk(kMpdCopyChunkSize);
  for (;;) {
    const auto got = input->Read(chunk, error);
    if (!got) {
      Fail(diagnostics, "cannot read", path, error);
      return false;
    }
    if (*got == 0) break;
    if (!output->file().Write(std::span(chunk).first(*got), error)) {
      Fail(diagnostics, "cannot write", *outputPath, error);
      return false;
    }
    if (*got < chunk.size()) break;
  }
  if (!output->Commit(error)) {
    Fail(diagnostics, "cannot put in place", *outputPath, error);
    return false;
  }
  return true;
}

}  // namespace sdf
