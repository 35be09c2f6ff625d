/*
 * Shows the dialog model's entries through a thin Qt list model that keeps no copy: each read goes
 * to the dialog model, so the owner must call Refresh after a change or the view keeps stale rows.
 * Commands go the other way, from the actions or an outside caller through Give, which adds the
 * selection and current row. Drops take their own path, reduced to local paths first.
 */
#include "desktop/qt/file_list_box.h"

#include <QAbstractListModel>
#include <QAction>
#include <QColor>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFont>
#include <QMimeData>
#include <QUrl>
#include <algorithm>

#include "desktop/qt/dialog_units.h"
#include "platform/path_text.h"

namespace sdf::gui {
namespace {

// Links that are not local files are left out: two files and a web address give two paths, and a
// web address alone gives an empty list, which the drag handlers refuse.
std::vector<std::filesystem::path> LocalPaths(const QMimeData* mime) {
  std::vector<std::filesystem::path> paths;
  if (!mime || !mime->hasUrls()) return paths;
  for (const QUrl& url : mime->urls()) {
    if (url.isLocalFile()) paths.push_back(PathFromUtf8(url.toLocalFile().toStdString()));
  }
  return paths;
}

// The dialog model's list as Qt's views read it; reset after every change.
class FileListModel : public QAbstractListModel {
 public:
  FileListModel(const DialogModel& model, QObject* parent)
      : QAbstractListModel(parent), model_(model) {}

  int rowCount(const QModelIndex& parent = {}) const override {
    // A flat list: a valid parent is an entry, and entries have no children.
    return parent.isValid() ? 0 : static_cast<int>(model_.list().size());
  }

  QVariant data(const QModelIndex& index, int role) const override {
    // The row count is read live, so an index past the end of a list that has shrunk gets an empty
    // value before the row is used.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const auto row = static_cast<std::size_t>(index.row());
    const bool gone = model_.IsMissing(row);
    switch (role) {
      case Qt::DisplayRole:
        return QString::fromStdString(model_.list().entries()[row]);
      case Qt::ToolTipRole:
        return QString::fromStdString(model_.EntryText(row));
      case Qt::ForegroundRole:
        return gone ? QVariant(QColor(Qt::darkGray)) : QVariant();
      case Qt::FontRole: {
        if (!gone) return {};
        QFont font;
        font.setItalic(true);
        return font;
      }
      default:
        return {};
    }
  }

  void Refresh() {
    // A reset also drops the view's selection and current row.
    beginResetModel();
    endResetModel();
  }

 private:
  const DialogModel& model_;
};

}  // namespace

FileListBox::FileListBox(DialogModel& model, QWidget* parent) : QListView(parent), model_(model) {
  setModel(new FileListModel(model, this));
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setUniformItemSizes(true);  // keeps long lists fast
  setAcceptDrops(true);
  setDragDropMode(QAbstractItemView::DropOnly);
  for (const DialogCommand command : kListMenuCommands) {
    const DialogCommandInfo& info = InfoOf(command);
    auto* action = new QAction(Text(info.label), this);
    action->setShortcut(QKeySequence(Text(info.shortcut)));
    // The keys work wherever the focus is in the window, not just in the list.
    action->setShortcutContext(Qt::WindowShortcut);
    connect(action, &QAction::triggered, this, [this, command] { Give(command); });
    addAction(action);
  }
  setContextMenuPolicy(Qt::ActionsContextMenu);
}

void FileListBox::Give(DialogCommand command) {
  // The current row can lie outside the selection, so it goes along separately, or as nullopt when
  // there is none.
  const QModelIndex current = currentIndex();
  model_.Command(command, SelectedRows(),
                 current.isValid() ? std::optional<std::size_t>(current.row()) : std::nullopt);
}

void FileListBox::Refresh() {
  static_cast<FileListModel*>(model())->Refresh();
}

std::vector<std::size_t> FileListBox::SelectedRows() const {
  std::vector<std::size_t> rows;
  for (const QModelIndex& index : selectionModel()->selectedRows()) {
    rows.push_back(static_cast<std::size_t>(index.row()));
  }
  // Qt gives the rows in no promised order: row 5 picked before row 2 still returns 2, 5.
  std::sort(rows.begin(), rows.end());
  return rows;
}

void FileListBox::dragEnterEvent(QDragEnterEvent* event) {
  dragMoveEvent(event);
}

// Replaces the base class's check, which asks the list model for its own formats and would refuse
// file links.
void FileListBox::dragMoveEvent(QDragMoveEvent* event) {
  if (LocalPaths(event->mimeData()).empty()) return event->ignore();
  event->acceptProposedAction();
}

void FileListBox::dropEvent(QDropEvent* event) {
  std::vector<std::filesystem::path> paths = LocalPaths(event->mimeData());
  if (paths.empty()) return event->ignore();
  event->acceptProposedAction();
  model_.Drop(std::move(paths));
}

}  // namespace sdf::gui
