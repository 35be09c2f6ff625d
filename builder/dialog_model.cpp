#include "builder/dialog_model.h"

#include <algorithm>
#include <map>
#include <memory>
#include <system_error>
#include <utility>

#include "builder/build_messages.h"
#include "platform/ascii.h"
#include "platform/file.h"
#include "platform/native_path.h"
#include "platform/path_text.h"

namespace sdf {
namespace {

constexpr std::string_view kCancellingStatus = "Cancelling...";

BuildReport RunBuildArchives(std::string_view archiveName, const std::vector<std::string>& entries,
                             const std::filesystem::path& baseDir, const BuildOptions& options) {
  return BuildArchives(archiveName, entries, baseDir, options);
}

// The writer names files with '/'; the window shows them as the list does.
std::string AsListed(std::string file) {
  std::replace(file.begin(), file.end(), '/', kPathSeparator);
  return file;
}

}  // namespace

std::array<std::string, 2> ArchiveFileNames(std::string_view archiveName) {
  const std::string base = ArchiveBaseName(archiveName);
  return {base + "0.SDF", base + "1.SDF"};
}

std::string LastArchiveName(const std::filesystem::path& baseDir) {
  constexpr std::size_t kSuffix = 5;  // "0.SDF"
  std::string newest;
  std::filesystem::file_time_type newestTime{};
  std::error_code error;
  for (std::filesystem::directory_iterator it(baseDir, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = Utf8FromPath(it->path().filename());
    if (name.size() <= kSuffix ||
        !(EndsWithIgnoreCaseAscii(name, "0.SDF") || EndsWithIgnoreCaseAscii(name, "1.SDF"))) {
      continue;
    }
    std::error_code fileError;
    if (!it->is_regular_file(fileError)) continue;
    const auto time = it->last_write_time(fileError);
    if (fileError) continue;
    // Of two written in the same instant the first by name, whatever the directory's order.
    const std::string stem = name.substr(0, name.size() - kSuffix);
    if (newest.empty() || time > newestTime || (time == newestTime && stem < newest)) {
      newest = stem;
      newestTime = time;
    }
  }
  return newest;
}

// What the walk of one drop made, handed from the walking thread to the window's.
struct DialogModel::WalkResult {
  FileList list;
  std::unordered_map<std::string, std::uint64_t> sizes;
  ListChange dropped;  // told by the list's message boxes
  ListChange picked;   // archives picked in Add files, told by the window's
};

DialogModel::DialogModel(const std::filesystem::path& baseDir, UserPrompts& prompts,
                         DialogView& view)
    : prompts_(prompts), view_(view), list_(baseDir), build_(RunBuildArchives) {}

DialogModel::~DialogModel() {
  cancel_ = true;
  cancel_.notify_all();
  if (worker_.joinable()) worker_.join();
}

BuildProgress DialogModel::Progress() const {
  BuildProgress progress;
  progress.cancelling = cancel_;
  progress.status = progress.cancelling ? std::string(kCancellingStatus)
                                        : "Packing " + archiveNames_[archive_ ? 1 : 0];
  progress.bytesTotal = bytesTotal_;
  progress.bytesDone = std::min<std::uint64_t>(bytesDone_, progress.bytesTotal);
  if (progress.bytesTotal > 0) {
    progress.bar = static_cast<int>(progress.bytesDone * kProgressRange / progress.bytesTotal);
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - measured_.load());
    // While cancelling nothing more is to come: no time left to tell.
    progress.amounts = DescribeProgressAmounts(
        progress.bytesDone, progress.bytesTotal,
        progress.cancelling ? std::chrono::milliseconds(0) : elapsed);
  }
  if (!progress.cancelling) {
    std::lock_guard lock(fileMutex_);
    progress.file = AsListed(file_);
  }
  return progress;
}

void DialogModel::Measure(const FileList& list,
                          std::unordered_map<std::string, std::uint64_t>& sizes) {
  if (sizes.size() > list.size()) {
    std::unordered_set<std::string_view> listed(list.entries().begin(), list.entries().end());
    std::erase_if(sizes, [&](const auto& item) { return !listed.contains(item.first); });
  }
  for (const std::string& entry : list.entries()) {
    if (sizes.contains(entry)) continue;
    std::error_code error;
    sizes.emplace(entry, RegularFileSize(list.baseDir() / PathFromUtf8(entry), error).value_or(0));
  }
}

std::string DialogModel::Title() const {
  if (list_.size() == 0) return std::string(kWindowCaption);
  std::uint64_t bytes = 0;
  for (const auto& [entry, size] : sizes_) bytes += size;
  return std::string(kWindowCaption) + " \xE2\x80\x94 " + DescribeListSize(list_.size(), bytes);
}

bool DialogModel::IsMissing(std::size_t index) const {
  return !missing_.empty() && index < list_.size() && missing_.contains(list_.entries()[index]);
}

std::vector<std::string> DialogModel::ArchivesWritten(const std::string& typed) const {
  const auto& entries = list_.entries();
  const auto names = ArchiveFileNames(typed);
  std::vector<std::string> written;
  if (std::any_of(entries.begin(), entries.end(), [](const auto& e) { return !IsStoredClass(e); })) {
    written.push_back(names[0]);
  }
  if (std::any_of(entries.begin(), entries.end(), [](const auto& e) { return IsStoredClass(e); })) {
    written.push_back(names[1]);
  }
  return written;
}

std::string DialogModel::NamePromptHelp(const std::string& typed) const {
  const std::vector<std::string> written = ArchivesWritten(typed);
  if (written.empty()) return {};
  // A name with separators puts the archives in another directory: say which.
  const std::filesystem::path first = (list_.baseDir() / PathFromUtf8(written.front())).lexically_normal();
  std::string text = "Writes " + Utf8FromPath(first.filename());
  if (written.size() > 1) {
    text += " and " + Utf8FromPath(PathFromUtf8(written.back()).filename());
  }
  return text + " in " + Utf8FromPath(first.parent_path());
}

std::optional<std::string> DialogModel::AskArchiveName() {
  ArchiveNameRequest request{LastArchiveName(list_.baseDir()),
                             [this](const std::string& typed) { return NamePromptHelp(typed); }};
  for (;;) {
    std::optional<std::string> name = prompts_.AskArchiveName(request);
    if (!name || closeRequested_) return std::nullopt;
    std::vector<std::string> existing;
    for (const std::string& archive : ArchivesWritten(*name)) {
      std::error_code error;
      const auto status = std::filesystem::symlink_status(list_.baseDir() / PathFromUtf8(archive), error);
      if (std::filesystem::exists(status)) existing.push_back(archive);
    }
    if (existing.empty()) return name;
    const std::string question =
        existing.size() == 1 ? existing[0] + " exists. Replace it?"
                             : existing[0] + " and " + existing[1] + " exist. Replace them?";
    if (prompts_.AskYesNo(question, std::string(kWindowCaption))) return name;
    if (closeRequested_) return std::nullopt;
    request.initialName = *name;  // back to the prompt, with what was typed
  }
}

void DialogModel::Apply(const ListChange& change, MessageOwner owner) {
  view_.ListChanged();
  for (const std::string& message : ListChangeMessages(change)) {
    prompts_.ShowMessage(message, std::string(kErrorCaption), owner);
  }
}

void DialogModel::SetBusy(Busy busy) {
  busy_ = busy;
  view_.BusyChanged(busy != Busy::kIdle);
}

void DialogModel::AddFiles() {
  if (busy()) return;
  std::vector<std::string> picked = prompts_.AskFilesToAdd();
  if (picked.empty() || closeRequested_) return;
  // Archives are read off the window's thread; their entries follow from the walk.
  std::vector<std::filesystem::path> archives;
  std::erase_if(picked, [&](const std::string& file) {
    if (!list_.IsArchiveItem(PathFromUtf8(file))) return false;
    archives.push_back(PathFromUtf8(file));
    return true;
  });
  if (!archives.empty()) {
    pendingArchives_.insert(pendingArchives_.end(), archives.begin(), archives.end());
    ScheduleWalk();
  }
  if (picked.empty()) return;
  // Each file by its own full path (a file dialog's recent or search views return files of
  // several directories in one selection); the files of one directory go together, so that a
  // directory outside the base directory is named once.
  std::vector<std::filesystem::path> directories;
  std::map<std::filesystem::path, std::vector<std::string>> names;
  for (const std::string& file : picked) {
    const std::filesystem::path path = PathFromUtf8(file);
    auto& group = names[path.parent_path()];
    if (group.empty()) directories.push_back(path.parent_path());
    group.push_back(Utf8FromPath(path.filename()));
  }
  ListChange change;
  if (picked.size() == 1) {
    change = list_.AddSelection(PathFromUtf8(picked.front()));
  } else {
    for (const auto& directory : directories) {
      MergeChange(change, list_.AddSelection(directory, names[directory]));
    }
  }
  Measure(list_, sizes_);
  Apply(change, MessageOwner::kWindow);
}

void DialogModel::DeleteEntries(const std::vector<std::size_t>& selected) {
  if (busy() || selected.empty()) return;
  list_.DeleteEntries(selected);
  Measure(list_, sizes_);
  view_.ListChanged();
}

void DialogModel::RemoveMissingEntries() {
  if (busy()) return;
  // Looked at again now: a file may have come back, or gone, since the build.
  std::vector<std::size_t> gone;
  for (std::size_t i = 0; i < list_.size(); ++i) {
    std::error_code error;
    if (!RegularFileSize(list_.baseDir() / PathFromUtf8(list_.entries()[i]), error)) {
      gone.push_back(i);
    }
  }
  missing_.clear();
  if (!gone.empty()) list_.DeleteEntries(gone);
  Measure(list_, sizes_);
  view_.ListChanged();
}

bool DialogModel::Drop(std::vector<std::filesystem::path> items) {
  if (busy_ != Busy::kIdle || closeRequested_) return false;
  if (items.empty()) return true;
  pendingDrops_.insert(pendingDrops_.end(), std::make_move_iterator(items.begin()),
                       std::make_move_iterator(items.end()));
  ScheduleWalk();
  return true;
}

void DialogModel::ScheduleWalk() {
  if (walkScheduled_) return;
  walkScheduled_ = true;
  view_.Post([this] { StartWalk(); });
}

void DialogModel::StartWalk() {
  walkScheduled_ = false;
  if (busy_ != Busy::kIdle || (pendingDrops_.empty() && pendingArchives_.empty())) return;
  SetBusy(Busy::kWalking);
  std::vector<std::filesystem::path> items = std::move(pendingDrops_);
  pendingDrops_.clear();
  std::vector<std::filesystem::path> picked = std::move(pendingArchives_);
  pendingArchives_.clear();
  // The walk works on a copy, so the window keeps showing the list it has.
  auto result = std::make_shared<WalkResult>(WalkResult{list_, sizes_, {}, {}});
  if (worker_.joinable()) worker_.join();
  worker_ = std::jthread([this, result, items = std::move(items), picked = std::move(picked)] {
    if (dropWorkHook_) dropWorkHook_();
    FileList& list = result->list;
    std::vector<std::filesystem::path> files, archives;
    for (const std::filesystem::path& item : items) {
      (list.IsArchiveItem(item) ? archives : files).push_back(item);
    }
    result->dropped = list.AddDroppedItems(files);
    if (!archives.empty()) MergeChange(result->dropped, list.AddArchiveEntries(archives));
    if (!picked.empty()) result->picked = list.AddArchiveEntries(picked);
    Measure(list, result->sizes);
    view_.Post([this, result] { FinishWalk(*result); });
  });
}

void DialogModel::FinishWalk(WalkResult& result) {
  list_ = std::move(result.list);
  sizes_ = std::move(result.sizes);
  Apply(result.dropped, MessageOwner::kFileList);
  for (const std::string& message : ListChangeMessages(result.picked)) {
    prompts_.ShowMessage(message, std::string(kErrorCaption), MessageOwner::kWindow);
  }
  EndBusy();
}

void DialogModel::CreateSdf() {
  if (busy()) return;
  // An empty list is said at once: there is nothing to name.
  if (list_.size() == 0) {
    prompts_.ShowMessage(std::string(kEmptyListMessage), std::string(kErrorCaption));
    return;
  }
  const std::optional<std::string> name = AskArchiveName();
  if (!name) return;
  // From here until the closing message is gone the model takes no command.
  SetBusy(Busy::kBuilding);
  archiveNames_ = ArchiveFileNames(*name);
  cancel_ = false;
  archive_ = 0;
  bytesDone_ = 0;
  bytesTotal_ = 0;
  {
    std::lock_guard lock(fileMutex_);
    file_.clear();
  }
  view_.ShowProgress(true);
  if (worker_.joinable()) worker_.join();
  worker_ = std::jthread([this, name = *name, entries = list_.entries(),
                          baseDir = list_.baseDir()] {
    // The whole list's size, so that the bar runs once over both archives. A file that cannot
    // be measured counts 0 here; the writer reports it.
    std::uint64_t total = 0;
    for (const std::string& entry : entries) {
      std::error_code error;
      if (auto size = RegularFileSize(baseDir / PathFromUtf8(entry), error)) total += *size;
      if (cancel_) break;
    }
    measured_ = std::chrono::steady_clock::now();
    bytesTotal_ = total;
    BuildOptions options;
    options.cancel = &cancel_;
    options.inputProgress = [this](std::size_t archive, const std::string& file,
                                   std::uint64_t bytes) {
      archive_ = archive;
      bytesDone_ += bytes;
      {
        // The file that input came from last: with several encoded at once, the ones still
        // being worked on, not merely the last one started.
        std::lock_guard lock(fileMutex_);
        if (file_ != file) file_ = file;
      }
      if (inputHook_) inputHook_(cancel_);
    };
    auto report = std::make_shared<BuildReport>(build_(name, entries, baseDir, options));
    // Which files made it fail by being gone, for the message and the list's marks.
    auto missing = std::make_shared<std::vector<std::string>>();
    if (!report->ok() && !report->cancelled) {
      for (const std::string& entry : entries) {
        std::error_code error;
        if (!RegularFileSize(baseDir / PathFromUtf8(entry), error) &&
            error == std::errc::no_such_file_or_directory) {
          missing->push_back(entry);
        }
      }
    }
    view_.Post([this, report, missing] { FinishBuild(*report, *missing); });
  });
}

void DialogModel::FinishBuild(const BuildReport& report, const std::vector<std::string>& missing) {
  view_.ShowProgress(false);
  ShellMessage message = DescribeBuildEnd(report);
  missing_ = {missing.begin(), missing.end()};
  if (!missing.empty()) {
    view_.ListChanged();  // the marks
    message.text += "\n\n" + DescribeMissingFiles(missing);
  }
  prompts_.ShowMessage(message.text, message.caption);
  EndBusy();
}

void DialogModel::CancelBuild() {
  if (busy_ != Busy::kBuilding) return;
  cancel_ = true;
  cancel_.notify_all();
}

void DialogModel::EndBusy() {
  SetBusy(Busy::kIdle);
  if (closeRequested_) {
    view_.CloseWindow();  // asked for during the job: no second question
  } else if (!pendingDrops_.empty() || !pendingArchives_.empty()) {
    ScheduleWalk();
  }
}

void DialogModel::Escape() {
  if (busy()) return;
  Close();
}

void DialogModel::RequestClose() {
  if (!busy()) return Close();
  // A build stops and the window ends once its message has been read, without a question:
  // the close was asked for while the build ran. A walk ends first.
  closeRequested_ = true;
  CancelBuild();
}

void DialogModel::Close() {
  if (list_.size() > 0 &&
      !prompts_.AskYesNo(std::string(kDiscardQuestion), std::string(kWindowCaption))) {
    return;
  }
  view_.CloseWindow();
}

}  // namespace sdf
