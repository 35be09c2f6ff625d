// Answers the dialogs' questions from queues filled by a test and records every message.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <optional>

#include "builder/gui/user_prompts.h"

namespace sdf::gui {

// Each question takes the oldest queued answer. A drained queue gives an empty list or no name, so
// a test that queues nothing still never blocks.
class FakePrompts : public UserPrompts {
 public:
  struct Message {
    QWidget* owner;
    QString text;
    QString caption;
  };

  QList<QStringList> filesToAdd;
  QList<std::optional<QString>> archiveNames;
  // Kept in the order shown; a test that counts again later clears it first.
  QList<Message> messages;

  QStringList AskFilesToAdd(QWidget*) override {
    return filesToAdd.isEmpty() ? QStringList() : filesToAdd.takeFirst();
  }
  std::optional<QString> AskArchiveName(QWidget*) override {
    // A queued nullopt and a drained queue look the same to the caller.
    return archiveNames.isEmpty() ? std::nullopt : archiveNames.takeFirst();
  }
  void ShowMessage(QWidget* owner, const QString& text, const QString& caption) override {
    messages.append({owner, text, caption});
  }
};

}  // namespace sdf::gui
