// The list of the main dialog: shows the model's list in display order (entries whose file is
// gone greyed and in italics, each with its full text as a tooltip), lets the user select
// several entries, holds the list's commands as actions with their keys (also its context
// menu), and hands files and directories dropped from a file manager to the model, in the
// order of the drop. It holds no rules of its own.
#pragma once

#include <QListView>
#include <vector>

#include "builder/dialog_model.h"

namespace sdf::gui {

class FileListBox : public QListView {
  Q_OBJECT

 public:
  FileListBox(DialogModel& model, QWidget* parent);

  // Gives `command` to the model with the list's selection and its current row.
  void Give(DialogCommand command);
  // Shows the model's list again; after every change of it.
  void Refresh();
  // Rows selected, in display order.
  std::vector<std::size_t> SelectedRows() const;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  DialogModel& model_;
};

}  // namespace sdf::gui
