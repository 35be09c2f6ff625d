// Writes the seed corpus of the mounted-archive fuzz target into the directory given as the
// only argument: small well-formed images of both header layouts, each preceded by the five
// key bytes the target reads first (word key, little-endian, then byte key).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "filelayer/sdf_tree_walk.h"
#include "layout_b_writer.h"
#include "platform/little_endian.h"

namespace {

using sdf::test_support::DirNode;
using sdf::test_support::FileNode;
using sdf::test_support::LayoutBNode;

struct Seed {
  const char* file;
  sdf::SdfMountSettings settings;
  std::vector<LayoutBNode> root;
};

bool WriteSeed(const std::filesystem::path& directory, const Seed& seed) {
  sdf::test_support::LayoutBImage image = sdf::test_support::WriteLayoutB(seed.root, seed.settings);
  // A seed is only useful when the reader takes it as a whole tree.
  if (!sdf::WalkTree(image.Archive()).complete()) return false;
  std::vector<std::byte> bytes(5);
  sdf::StoreLe32(bytes.data(), seed.settings.wordKey);
  bytes[4] = static_cast<std::byte>(seed.settings.byteKey);
  bytes.insert(bytes.end(), image.bytes.begin(), image.bytes.end());
  std::ofstream out(directory / seed.file, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
    return 2;
  }
  const std::vector<LayoutBNode> music = {
      FileNode("README.TXT", "read me"),
      DirNode("MUSIC", {FileNode("THEME.MPD", "theme data"), FileNode("BATTLE.MPD", "battle"),
                        DirNode("SUB", {FileNode("DEEP.BIN", "deep")})}),
      FileNode("FILE.TXT", "text"),
  };
  const std::vector<Seed> seeds = {
      {"short_header_tree", {0x12345678, 0x5A, false}, music},
      {"extended_header_tree", {0x9E3779B9, 0xC3, true}, music},
      {"short_header_empty_root", {0x00000000, 0x00, false}, {}},
      {"extended_header_one_file", {0xFFFFFFFF, 0xFF, true}, {FileNode("A", "a")}},
      {"short_header_empty_dirs",
       {0x0BADF00D, 0x11, false},
       {DirNode("A", {DirNode("B", {DirNode("C", {})})}), DirNode("EMPTY", {})}},
  };
  for (const Seed& seed : seeds) {
    if (!WriteSeed(argv[1], seed)) {
      std::fprintf(stderr, "cannot write %s\n", seed.file);
      return 1;
    }
  }
  return 0;
}
