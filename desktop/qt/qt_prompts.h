// The Qt answers to UserPrompts: the platform's file-open dialog, NameDialog, message boxes,
// each owned by the main window or its list.
#pragma once

#include <QPointer>
#include <QWidget>

#include "builder/user_prompts.h"

namespace sdf::gui {

class QtPrompts : public UserPrompts {
 public:
  void SetOwners(QWidget* window, QWidget* list) {
    window_ = window;
    list_ = list;
  }

  std::vector<std::string> AskFilesToAdd() override;
  std::optional<std::string> AskArchiveName(const ArchiveNameRequest& request) override;
  bool AskYesNo(const std::string& question, const std::string& caption) override;
  void ShowMessage(const std::string& text, const std::string& caption,
                   MessageOwner owner) override;

 private:
  QPointer<QWidget> window_;
  QPointer<QWidget> list_;
};

}  // namespace sdf::gui
