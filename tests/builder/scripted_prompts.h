// The dialog model's user, from a script: UserPrompts answered from queues filled by a test,
// every message recorded, and a DialogView whose event loop the test runs itself, so that a
// scenario steps through exactly what a window's loop would do and nothing else.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "builder/dialog_model.h"
#include "builder/user_prompts.h"

namespace sdf::test_support {

class ScriptedPrompts : public UserPrompts {
 public:
  struct Message {
    std::string text;
    std::string caption;
    MessageOwner owner;
  };

  std::deque<std::vector<std::string>> filesToAdd;
  std::deque<std::optional<std::string>> archiveNames;
  std::deque<bool> answers;  // to AskYesNo; No when the script has none left
  std::vector<ArchiveNameRequest> nameRequests;  // every name prompt, as it was asked
  std::vector<std::string> questions;
  std::vector<Message> messages;
  int fileQuestions = 0;
  int nameQuestions = 0;

  std::vector<std::string> AskFilesToAdd() override {
    ++fileQuestions;
    return Next(filesToAdd, std::vector<std::string>{});
  }
  std::optional<std::string> AskArchiveName(const ArchiveNameRequest& request) override {
    ++nameQuestions;
    nameRequests.push_back(request);
    return Next(archiveNames, std::nullopt);
  }
  bool AskYesNo(const std::string& question, const std::string&) override {
    questions.push_back(question);
    return Next(answers, false);
  }
  void ShowMessage(const std::string& text, const std::string& caption,
                   MessageOwner owner) override {
    messages.push_back({text, caption, owner});
  }

 private:
  template <class T, class U>
  static T Next(std::deque<T>& queue, U none) {
    if (queue.empty()) return none;
    T next = std::move(queue.front());
    queue.pop_front();
    return next;
  }
};

// Records what the model asked the window to do; Post queues for RunUntil.
class LoopView : public DialogView {
 public:
  bool busy = false;
  bool progressShown = false;
  int progressShows = 0;
  int listChanges = 0;
  bool closed = false;
  int selectAlls = 0;
  std::vector<std::filesystem::path> foldersShown;  // the files Show in folder was given

  void Post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
    posted_.notify_all();
  }
  void ListChanged() override { ++listChanges; }
  void BusyChanged(bool now) override { busy = now; }
  void ShowProgress(bool shown) override {
    progressShown = shown;
    if (shown) ++progressShows;
  }
  void CloseWindow() override { closed = true; }
  void SelectAll() override { ++selectAlls; }
  void ShowInFolder(const std::filesystem::path& file) override { foldersShown.push_back(file); }

  // Runs what the loop would, waiting for the workers' posts, until `done` holds. False when
  // nothing more was posted for a minute (a hang, not a slow machine).
  bool RunUntil(const std::function<bool()>& done) {
    while (!done()) {
      std::function<void()> task;
      {
        std::unique_lock lock(mutex_);
        if (!posted_.wait_for(lock, std::chrono::minutes(1), [&] { return !tasks_.empty(); })) {
          return false;
        }
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
    return true;
  }
  // Runs what is queued now and what that queues, without waiting for a worker.
  void RunQueued() {
    for (;;) {
      std::function<void()> task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) return;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      task();
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> tasks_;
};

// Holds a build in its input hook until opened or cancelled, so that a test can act while the
// build runs. The worker waits for the flags, not for time.
struct BuildGate {
  std::atomic<int> entered{0};
  std::atomic<int> released{-1};  // hook calls up to this one pass; -1: none, INT_MAX: all

  DialogModel::InputHook Hook() {
    return [this](const std::atomic<bool>& cancel) {
      const int call = ++entered;
      while (released < call && !cancel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  }
  void Open() { released = std::numeric_limits<int>::max(); }
};

}  // namespace sdf::test_support
