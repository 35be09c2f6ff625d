// Writes an MPD header for the seconds given and reads it back through sdf::mp3prep, printing
// what was read: the library links with its libmpg123 from the package configuration.
#include <cstdio>
#include <cstdlib>

#include "mp3prep/mpd_file.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const auto bytes = sdf::StoreMpdHeader({std::strtof(argv[1], nullptr)});
  const auto header = sdf::LoadMpdHeader(bytes);
  if (!header) return 1;
  std::printf("%g\n", static_cast<double>(header->seconds));
  return 0;
}
