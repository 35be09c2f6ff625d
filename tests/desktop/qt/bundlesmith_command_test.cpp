// `bundlesmith` before its window: a missing display, an unknown option and a folder argument
// that names no folder are told on stderr with their own exit statuses, before Qt starts. Then
// where it opens: the folder given, the current directory, or the one picked in the real folder
// chooser, driven on the offscreen platform.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QFileDialog>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "builder/program_start.h"
#include "platform/path_text.h"
#include "start_folder.h"
#include "support/run_program.h"
#include "support/temp_dir.h"

namespace sdf {
namespace {

using test_support::RunProgram;
using test_support::TempDir;
using ::testing::HasSubstr;
using ::testing::Not;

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
  std::filesystem::create_directory(dir.path() / "one");
  std::filesystem::create_directory(dir.path() / "two");
  Environment environment(Environment::Values{{"QT_QPA_PLATFORM", "offscreen"}});
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"--bogus"}, "--bogus"}, {{"-x"}, "-x"}, {{"one", "two"}, "two"}};
  for (const auto& [args, named] : cases) {
    auto result = RunProgram(BUNDLESMITH_BINARY, args, dir.path());
    EXPECT_EQ(result.status, 2) << named;
    EXPECT_THAT(result.err, HasSubstr("Usage:")) << named;
    EXPECT_THAT(result.err, HasSubstr(named)) << named;
  }
}

// Told before the display is looked for, so a wrong name in a script or a shortcut is reported
// the same with or without one, and before any folder chooser.
TEST(BundlesmithCommandTest, FolderThatIsNoFolderIsToldAndEndsWithTwo) {
  TempDir dir;
  std::ofstream(dir.path() / "notes.txt") << "text";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"missing"}, "bundlesmith: missing: no such directory\n"},
      {{"--choose-folder", "missing"}, "bundlesmith: missing: no such directory\n"},
      {{"gone/deeper"}, "bundlesmith: gone/deeper: no such directory\n"},
      {{"notes.txt"}, "bundlesmith: notes.txt: not a directory\n"},
  };
  for (const char* display : {static_cast<const char*>(nullptr), ":9731"}) {
    Environment environment(Environment::Values{
        {"DISPLAY", display}, {"WAYLAND_DISPLAY", nullptr}, {"QT_QPA_PLATFORM", nullptr}});
    for (const auto& [args, message] : cases) {
      auto result = RunProgram(BUNDLESMITH_BINARY, args, dir.path());
      EXPECT_EQ(result.status, 2) << args.back();
      EXPECT_EQ(result.err, message);
      EXPECT_EQ(result.out, "");
    }
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1)
      << "nothing but the fixture is in the folder";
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

// The real start: a Qt application on the offscreen platform, where the folder chooser is
// Qt's own dialog, so the test can answer it. Runs with a temporary current directory.
class StartFolderTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    static int argc = 1;
    static char name[] = "bundlesmith_command_test";
    static char* argv[] = {name, nullptr};
    app_ = new QApplication(argc, argv);
  }
  static void TearDownTestSuite() {
    delete app_;
    app_ = nullptr;
  }
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(previous_); }

  // Calls StartFolder; `answer` is given any folder chooser it shows (and must close it).
  std::optional<std::filesystem::path> Start(const sdf::gui::StartRequest& request,
                                             std::function<void(QFileDialog&)> answer) {
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
      auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
      if (!chooser || !chooser->isVisible()) return;
      ++choosersShown_;
      startedIn_ = sdf::PathFromUtf8(chooser->directory().absolutePath().toStdString());
      answer(*chooser);
    });
    poll.start();
    std::error_code error;
    auto folder = sdf::gui::StartFolder(request, error);
    EXPECT_FALSE(error) << error.message();
    return folder;
  }

  std::filesystem::path Here() const { return std::filesystem::canonical(dir_.path()); }

  static QApplication* app_;
  TempDir dir_;
  std::filesystem::path previous_;
  int choosersShown_ = 0;
  std::filesystem::path startedIn_;
};
QApplication* StartFolderTest::app_ = nullptr;

void Cancel(QFileDialog& chooser) {
  chooser.reject();
}

TEST_F(StartFolderTest, GivenFolderOrCurrentDirectoryOpenWithoutAChooser) {
  const std::filesystem::path other = Here() / "other";
  std::filesystem::create_directory(other);
  const sdf::FolderArgument checked = sdf::CheckFolderArgument("other/../other/");
  ASSERT_EQ(checked.error, "");
  EXPECT_EQ(checked.folder, other) << "resolved, as the current directory is";

  struct Case {
    sdf::gui::StartRequest request;
    std::filesystem::path opens;
  } cases[] = {
      {{checked.folder, false}, other},
      {{checked.folder, true}, other},  // a folder from the file manager wins over the chooser
      {{std::nullopt, false}, Here()},
  };
  for (const auto& [request, opens] : cases) {
    EXPECT_EQ(Start(request, Cancel), opens);
  }
  EXPECT_EQ(choosersShown_, 0);
}

TEST_F(StartFolderTest, MenuStartAsksInTheCurrentDirectoryAndCancelOpensNothing) {
  EXPECT_EQ(Start({std::nullopt, true}, Cancel), std::nullopt);
  EXPECT_EQ(choosersShown_, 1);
  EXPECT_EQ(startedIn_, Here());
}

TEST_F(StartFolderTest, MenuStartOpensThePickedFolder) {
  const std::filesystem::path picked = Here() / sdf::PathFromUtf8("Musik für später");
  std::filesystem::create_directory(picked);
  auto pick = [&](QFileDialog& chooser) {
    chooser.selectFile(QString::fromStdString(sdf::Utf8FromPath(picked)));
    static_cast<QDialog&>(chooser).accept();  // QFileDialog::accept, as the Choose button does
  };
  EXPECT_EQ(Start({std::nullopt, true}, pick), picked);
  EXPECT_EQ(choosersShown_, 1);
}

}  // namespace
}  // namespace sdf
