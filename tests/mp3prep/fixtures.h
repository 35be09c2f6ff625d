// The committed MP3 fixtures (tests/fixtures/mp3, made by make_fixtures.sh there) and the
// reference counts that ffmpeg's decoder gave for them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>

namespace sdf::test_support {

inline std::filesystem::path Mp3Fixture(const std::string& name) {
  return std::filesystem::path(SDF_MP3_FIXTURES) / name;
}

// The fixture's bytes, to write into a test's own directory.
inline std::string Mp3FixtureText(const std::string& name) {
  std::ifstream in(Mp3Fixture(name), std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct Mp3Reference {
  std::uint32_t start = 0;  // where the converter decodes the file from
  std::uint64_t asMp3 = 0;  // PCM bytes of the file decoded from `start`
  std::uint64_t asMpd = 0;  // PCM bytes of its MPD file (the whole MP3 file decoded)
};

inline const std::map<std::string, Mp3Reference>& Mp3References() {
  static const std::map<std::string, Mp3Reference> references = [] {
    std::map<std::string, Mp3Reference> table;
    std::ifstream in(Mp3Fixture("references.txt"));
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream fields(line);
      std::string name;
      Mp3Reference reference;
      fields >> name >> reference.start >> reference.asMp3 >> reference.asMpd;
      table[name] = reference;
    }
    return table;
  }();
  return references;
}

}  // namespace sdf::test_support
