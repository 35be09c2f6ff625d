// The converter's measurement over public MPEG audio test vectors (compliance, error and
// edge-case streams that nobody here made). The vectors are not part of the repository: the
// test runs when their directory is there (SDF_MPEG_VECTORS, from the build or the
// environment) and says why it skips when it is not. mpeg_vectors.txt holds what we measure
// for each, and what ffmpeg decodes from the same bytes, which an independent decoder gives
// within one frame.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "mp3prep/converter.h"
#include "mp3prep/mp3_decoder.h"

namespace sdf {
namespace {

struct VectorRow {
  std::string name;
  std::uint64_t ffmpegSamples = 0;
  std::uint64_t ourSamples = 0;
  std::uint64_t samplesPerFrame = 0;
  // Set where ffmpeg is known to be the one that is wrong; the table's comment says why.
  bool ffmpegWrong = false;
};

std::vector<VectorRow> LoadTable() {
  std::vector<VectorRow> rows;
  std::ifstream in(std::filesystem::path(SDF_MPEG_VECTOR_TABLE));
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    VectorRow row;
    std::string note;
    fields >> row.name >> row.ffmpegSamples >> row.ourSamples >> row.samplesPerFrame >> note;
    row.ffmpegWrong = note == "ffmpeg-wrong";
    rows.push_back(row);
  }
  return rows;
}

std::filesystem::path VectorDirectory() {
  if (const char* fromEnvironment = std::getenv("SDF_MPEG_VECTORS")) return fromEnvironment;
  return SDF_MPEG_VECTORS;
}

// Samples per channel that the converter decodes from the file, 0 when no decoder can be made
// for it.
std::uint64_t MeasureSamples(const std::filesystem::path& path) {
  auto decoder = CreateMp3Decoder(path.string());
  if (!decoder) return 0;
  if (!MeasurePcmBytes(*decoder)) return 0;
  return decoder->decodedSamples();
}

TEST(MpegVectorsTest, EveryVectorMeasuresAsTheTableSaysAndWithinAFrameOfFfmpeg) {
  const std::filesystem::path directory = VectorDirectory();
  if (!std::filesystem::is_directory(directory)) {
    GTEST_SKIP() << "no MPEG test vectors at " << directory.string()
                 << " (set SDF_MPEG_VECTORS to their directory to run this test)";
  }
  const std::vector<VectorRow> rows = LoadTable();
  ASSERT_GE(rows.size(), 80u) << "the vector table did not load";
  for (const VectorRow& row : rows) {
    SCOPED_TRACE(row.name);
    const std::filesystem::path path = directory / (row.name + ".bit");
    ASSERT_TRUE(std::filesystem::is_regular_file(path)) << "vector missing: " << path.string();
    const std::uint64_t ours = MeasureSamples(path);
    EXPECT_EQ(ours, row.ourSamples) << "measured: " << row.name << ' ' << ours;
    if (row.ffmpegSamples == 0 || row.ffmpegWrong) continue;
    const std::uint64_t difference =
        ours > row.ffmpegSamples ? ours - row.ffmpegSamples : row.ffmpegSamples - ours;
    EXPECT_LE(difference, row.samplesPerFrame)
        << "ours " << ours << ", ffmpeg " << row.ffmpegSamples;
  }
}

}  // namespace
}  // namespace sdf
