// The list of the main dialog: shows the file list in display order, lets the user select
// several entries, and takes files and directories dropped from a file manager. It holds no
// rules of its own: drops are handed on as paths, in the order of the drop.
#pragma once

#include <QAbstractListModel>
#include <QListView>
#include <QStringList>
#include <vector>

#include "builder/dialog_model.h"

namespace sdf::gui {

// Presents the dialog model's list to the view, entries whose file is gone greyed and in
// italics, each with its full text as a tooltip; Refresh() after every change of the list.
class FileListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  explicit FileListModel(const DialogModel& model, QObject* parent = nullptr)
      : QAbstractListModel(parent), model_(model) {}

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  void Refresh();

 private:
  const DialogModel& model_;
};

class FileListBox : public QListView {
  Q_OBJECT

 public:
  explicit FileListBox(QWidget* parent = nullptr);

  // Rows selected, in display order.
  std::vector<std::size_t> SelectedRows() const;

 signals:
  // Local paths of a drop, in the order the file manager gave them.
  void PathsDropped(const QStringList& paths);

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
};

}  // namespace sdf::gui
