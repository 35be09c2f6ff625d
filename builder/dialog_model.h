// The desktop program's dialog without a window: the list, what the window may do at each
// moment, the build with its progress, and every question to the user (through UserPrompts).
// A shell forwards the user's commands here and draws what the model says through DialogView;
// it holds no rule and no state of its own.
//
// Long work runs off the window's thread, one job at a time: the walk of dropped items and the
// build. Meanwhile the model takes no command (the window paints but nothing changes the list
// or starts a second build), the close box cancels a build, and the window ends once the job
// has stopped and its message was seen.
#pragma once

#include <array>
#include <chrono>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "builder/build_archives.h"
#include "builder/dialog_commands.h"
#include "builder/file_list.h"
#include "builder/user_prompts.h"

namespace sdf {

// The two archives a build writes for the name as typed: NAME0.SDF and NAME1.SDF.
std::array<std::string, 2> ArchiveFileNames(std::string_view archiveName);

// The name of the archives last written in `baseDir`: NAME of the newest NAME0.SDF or NAME1.SDF
// there by modification time; empty when there is none. Read from the files present, so it
// follows whatever wrote them.
std::string LastArchiveName(const std::filesystem::path& baseDir);

// What the progress window shows.
struct BuildProgress {
  std::string status;  // "Packing NAME0.SDF", or "Cancelling..." once a cancel was asked for
  std::string file;    // the file being packed, as listed
  std::uint64_t bytesDone = 0;
  std::uint64_t bytesTotal = 0;  // of the whole list, both archives; 0 until measured
  std::string amounts;  // "12.3 MiB of 542 MiB, about 15 s left"; empty until measured
  bool cancelling = false;
  // The bar, 0 to kProgressRange, over the bytes of both archives.
  int bar = 0;
};
inline constexpr int kProgressRange = 1000;

inline constexpr std::string_view kDiscardQuestion = "Discard the list?";
inline constexpr std::string_view kWindowCaption = "Bundlesmith";

// What the model asks of the window. Every call comes on the window's thread.
class DialogView {
 public:
  virtual ~DialogView() = default;
  // Runs `task` later on the window's thread, from its event loop. Called from any thread.
  virtual void Post(std::function<void()> task) = 0;
  // The list changed: show DialogModel::list() again.
  virtual void ListChanged() = 0;
  // The model took up a job or finished one: a busy window shows the wait cursor, takes no
  // command and refuses drops.
  virtual void BusyChanged(bool busy) = 0;
  // A build began (true) or ended (false): show or remove the progress window, which reads
  // DialogModel::Progress() as often as it likes.
  virtual void ShowProgress(bool shown) = 0;
  // The window ends; so does the program.
  virtual void CloseWindow() = 0;
  // Select all: every row of the list becomes selected.
  virtual void SelectAll() = 0;
  // Show in folder: open the file manager on the folder that holds `file` (a full path).
  virtual void ShowInFolder(const std::filesystem::path& file) = 0;
};

class DialogModel {
 public:
  // What a build runs: BuildArchives unless a test puts something slower in its place.
  using BuildFunction =
      std::function<BuildReport(std::string_view archiveName, const std::vector<std::string>& entries,
                                const std::filesystem::path& baseDir, const BuildOptions& options)>;
  // Called on the build's worker each time input is taken in (as a file starts and after
  // every chunk), with the cancel flag; a test holds the build here.
  using InputHook = std::function<void(const std::atomic<bool>& cancel)>;

  DialogModel(const std::filesystem::path& baseDir, UserPrompts& prompts, DialogView& view);
  ~DialogModel();  // cancels a running build and waits for the workers
  DialogModel(const DialogModel&) = delete;
  DialogModel& operator=(const DialogModel&) = delete;

  const FileList& list() const { return list_; }
  // "Bundlesmith", and once files are listed how many and how many bytes:
  // "Bundlesmith — 7,805 files, 542 MiB".
  std::string Title() const;
  // Entry `index` of the display order was found gone by the last build.
  bool IsMissing(std::size_t index) const;
  // Dropped items or picked archives wait for their walk, a walk or a build runs, or its closing
  // message is shown.
  bool busy() const {
    return busy_ != Busy::kIdle || !pendingDrops_.empty() || !pendingArchives_.empty();
  }
  // The name prompt's help line for the name as typed: the archives the listed files make, and
  // where they go ("Writes NAME0.SDF and NAME1.SDF in BASE").
  std::string NamePromptHelp(const std::string& typed) const;
  // Snapshot of the running build's progress.
  BuildProgress Progress() const;

  // A command of the window's buttons, the list's keys or its menu (dialog_commands.h):
  // `selected` are the list's selected rows in display order, `current` the row that has the
  // list's focus. While busy it does nothing. (These three are in dialog_commands.cpp.)
  void Command(DialogCommand command, const std::vector<std::size_t>& selected = {},
               std::optional<std::size_t> current = std::nullopt);
  // Whether the command can be given now; a menu greys it otherwise.
  bool Enabled(DialogCommand command) const;
  // Entry `index` as the list shows it, and its tooltip: marked when its file is gone.
  std::string EntryText(std::size_t index) const;

  // The user's commands. While busy they do nothing.
  // Picked files are listed at once; picked SDF archives, whose entries are listed instead,
  // are read by the walk, as dropped items are.
  void AddFiles();
  void DeleteEntries(const std::vector<std::size_t>& selected);
  void CreateSdf();
  // Takes every entry whose file is gone off the list.
  void RemoveMissingEntries();
  // Records dropped items and returns at once (the drag ends then); they are walked from the
  // event loop: directories' trees, files, and SDF archives, whose entries are listed instead.
  // False when refused: a walk or a build is running.
  bool Drop(std::vector<std::filesystem::path> items);
  // Cancel, Escape or the close box of the progress window.
  void CancelBuild();
  // Escape in the main window: ends it, but is held back while busy. With files listed it asks
  // "Discard the list?" first.
  void Escape();
  // The main window's close box: ends it as Escape does, or cancels the job and ends it
  // after its message.
  void RequestClose();

  // Test seams.
  void SetBuildFunction(BuildFunction build) { build_ = std::move(build); }
  void SetBuildInputHook(InputHook hook) { inputHook_ = std::move(hook); }
  // Called on the walking thread before a walk starts.
  void SetDropWorkHook(std::function<void()> hook) { dropWorkHook_ = std::move(hook); }

 private:
  enum class Busy { kIdle, kWalking, kBuilding };
  struct WalkResult;

  void Apply(const ListChange& change, MessageOwner owner);
  // The archive name, once the user agreed to replace the archives of that name that exist;
  // nullopt when the prompt was not accepted.
  std::optional<std::string> AskArchiveName();
  // The files the listed entries make for the name as typed: NAME0.SDF, NAME1.SDF or both.
  std::vector<std::string> ArchivesWritten(const std::string& typed) const;
  void ScheduleWalk();
  void StartWalk();
  void FinishWalk(WalkResult& result);
  void FinishBuild(const BuildReport& report, const std::vector<std::string>& missing);
  void SetBusy(Busy busy);
  // Back to taking commands; ends the window when its close was asked for meanwhile.
  void EndBusy();
  // Asks first when files are listed.
  void Close();
  // Learns the sizes of the entries not measured yet and forgets those no longer listed.
  static void Measure(const FileList& list, std::unordered_map<std::string, std::uint64_t>& sizes);

  UserPrompts& prompts_;
  DialogView& view_;
  FileList list_;
  BuildFunction build_;
  InputHook inputHook_;
  std::function<void()> dropWorkHook_;
  Busy busy_ = Busy::kIdle;
  bool closeRequested_ = false;
  bool walkScheduled_ = false;
  std::vector<std::filesystem::path> pendingDrops_;
  std::vector<std::filesystem::path> pendingArchives_;  // picked in Add files
  std::unordered_map<std::string, std::uint64_t> sizes_;  // entry -> bytes, for the title
  std::unordered_set<std::string> missing_;               // entries found gone by a build

  // The running build, as the worker reports it.
  std::array<std::string, 2> archiveNames_;
  std::atomic<bool> cancel_{false};
  std::atomic<std::size_t> archive_{0};
  std::atomic<std::uint64_t> bytesDone_{0};
  std::atomic<std::uint64_t> bytesTotal_{0};
  std::atomic<std::chrono::steady_clock::time_point> measured_{};  // when bytesTotal_ was set
  mutable std::mutex fileMutex_;
  std::string file_;  // the file that input came from last

  std::jthread worker_;  // the walk or the build
};

}  // namespace sdf
