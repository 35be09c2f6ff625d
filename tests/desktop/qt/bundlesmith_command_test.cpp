// `bundlesmith` before its window: a missing display and an unknown option are told on stderr
// with their own exit statuses, before Qt starts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using test_support::RunProgram;
using test_support::TempDir;

// Sets the variables for the programs this test starts (unset where the value is null) and
// puts the old values back.
class Environment {
 public:
  using Values = std::vector<std::pair<const char*, const char*>>;
  explicit Environment(const Values& values) {
    for (auto [name, value] : values) {
      const char* old = ::getenv(name);
      saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
      value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
  }
  ~Environment() {
    for (const auto& [name, value] : saved_) {
      value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(BundlesmithCommandTest, NoDisplayIsToldAndEndsWithOne) {
  TempDir dir;
  const char* const platforms[] = {nullptr, "xcb", "wayland;xcb"};
  for (const char* platform : platforms) {
    Environment environment(Environment::Values{
        {"DISPLAY", nullptr}, {"WAYLAND_DISPLAY", nullptr}, {"QT_QPA_PLATFORM", platform}});
    auto result = RunProgram(BUNDLESMITH_BINARY, {}, dir.path());
    EXPECT_EQ(result.status, 1) << (platform ? platform : "(default)");
    EXPECT_EQ(result.err, "bundlesmith: cannot open the display (is DISPLAY set?)\n");
  }
}

TEST(BundlesmithCommandTest, DisplayThatCannotBeReachedIsToldWithoutAnAbort) {
  TempDir dir;
  // A display number no server has: the socket does not exist.
  Environment environment(Environment::Values{
      {"DISPLAY", ":9731"}, {"WAYLAND_DISPLAY", nullptr}, {"QT_QPA_PLATFORM", nullptr}});
  auto result = RunProgram(BUNDLESMITH_BINARY, {}, dir.path());
  EXPECT_EQ(result.status, 1);
  EXPECT_THAT(result.err,
              ::testing::StartsWith("bundlesmith: cannot open the display (is DISPLAY set?)\n"));
  EXPECT_THAT(result.err, Not(HasSubstr("Reinstalling")));
}

TEST(BundlesmithCommandTest, UnknownOptionPrintsUsageAndEndsWithTwo) {
  TempDir dir;
  Environment environment(Environment::Values{{"QT_QPA_PLATFORM", "offscreen"}});
  for (std::vector<std::string> args : {std::vector<std::string>{"--bogus"}, {"-x"}, {"extra"}}) {
    auto result = RunProgram(BUNDLESMITH_BINARY, args, dir.path());
    EXPECT_EQ(result.status, 2) << args[0];
    EXPECT_THAT(result.err, HasSubstr("Usage:")) << args[0];
    EXPECT_THAT(result.err, HasSubstr(args[0])) << args[0];
  }
}

TEST(BundlesmithCommandTest, HelpAndVersionNeedNoDisplay) {
  TempDir dir;
  Environment environment(Environment::Values{{"DISPLAY", nullptr}, {"QT_QPA_PLATFORM", nullptr}});
  auto help = RunProgram(BUNDLESMITH_BINARY, {"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, HasSubstr("Usage:"));
  auto version = RunProgram(BUNDLESMITH_BINARY, {"--version"}, dir.path());
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, HasSubstr("bundlesmith "));
}

}  // namespace
}  // namespace sdf
