// What the desktop program asks of the user: files to add, the archive name, and messages.
// The dialogs call this interface instead of opening windows themselves, so tests answer it
// without blocking; DialogPrompts is the real one.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace sdf::gui {

class UserPrompts {
 public:
  virtual ~UserPrompts() = default;

  // Full paths of the existing files the user picked; empty when cancelled.
  virtual QStringList AskFilesToAdd(QWidget* owner) = 0;
  // The archive name as typed; nullopt when the prompt was not accepted.
  virtual std::optional<QString> AskArchiveName(QWidget* owner) = 0;
  // A message box with one OK button and no icon.
  virtual void ShowMessage(QWidget* owner, const QString& text, const QString& caption) = 0;
};

// The platform's file-open dialog, NameDialog and message boxes.
class DialogPrompts : public UserPrompts {
 public:
  QStringList AskFilesToAdd(QWidget* owner) override;
  std::optional<QString> AskArchiveName(QWidget* owner) override;
  void ShowMessage(QWidget* owner, const QString& text, const QString& caption) override;
};

}  // namespace sdf::gui
