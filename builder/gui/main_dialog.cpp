#include "builder/gui/main_dialog.h"

#include <QApplication>
#include <QFileInfo>
#include <QPushButton>

#include "builder/gui/build_job.h"
#include "builder/gui/dialog_units.h"
#include "builder/gui/file_list_box.h"
#include "builder/gui/user_prompts.h"
#include "platform/path_text.h"

namespace sdf::gui {
namespace {

// A busy cursor while a long walk or build keeps the window from answering.
class BusyCursor {
 public:
  BusyCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QApplication::restoreOverrideCursor(); }
};

}  // namespace

MainDialog::MainDialog(const std::filesystem::path& baseDir, UserPrompts& prompts, QWidget* parent)
    : QDialog(parent), prompts_(prompts), list_(baseDir) {
  setObjectName(QStringLiteral("mainDialog"));
  setProperty("id", 102);
  setWindowTitle(QStringLiteral("Bundlesmith"));
  QIcon icon(QStringLiteral(":/bundlesmith/bundlesmith-32.png"));
  icon.addFile(QStringLiteral(":/bundlesmith/bundlesmith-16.png"));
  setWindowIcon(icon);
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                 Qt::WindowCloseButtonHint);
  const DialogUnits units(font());

  QPushButton* addFiles = AddButton(QStringLiteral("Add files"), kAddFilesId, "addFilesButton",
                                    units.Rect(319, 7, 88, 14));
  QPushButton* deleteFiles = AddButton(QStringLiteral("Delete files"), kDeleteFilesId,
                                       "deleteFilesButton", units.Rect(319, 28, 88, 14));
  listBox_ = new FileListBox(this);
  listBox_->setObjectName(QStringLiteral("fileListBox"));
  listBox_->setProperty("id", kFileListBoxId);
  listBox_->setGeometry(units.Rect(7, 7, 309, 349));
  model_ = new FileListModel(list_, listBox_);
  listBox_->setModel(model_);
  QPushButton* createSdf = AddButton(QStringLiteral("Create SDF"), kCreateSdfId, "createSdfButton",
                                     units.Rect(319, 49, 88, 14));
  QPushButton* addDirectories = AddButton(QStringLiteral("Add directories"), kAddDirectoriesId,
                                          "addDirectoriesButton", units.Rect(319, 70, 88, 14));
  addDirectories->setVisible(false);
  addDirectories->setEnabled(false);

  setTabOrder(addFiles, deleteFiles);
  setTabOrder(deleteFiles, listBox_);
  setTabOrder(listBox_, createSdf);
  setTabOrder(createSdf, addDirectories);
  addFiles->setDefault(true);
  addFiles->setFocus();

  connect(addFiles, &QPushButton::clicked, this, &MainDialog::AddFiles);
  connect(deleteFiles, &QPushButton::clicked, this, &MainDialog::DeleteFiles);
  connect(createSdf, &QPushButton::clicked, this, &MainDialog::CreateSdf);
  connect(listBox_, &FileListBox::PathsDropped, this, &MainDialog::AddDroppedPaths);
  setFixedSize(units.Size(414, 370));
}

MainDialog::~MainDialog() = default;

QPushButton* MainDialog::AddButton(const QString& text, ControlId id, const char* name,
                                   QRect geometry) {
  auto* button = new QPushButton(text, this);
  button->setObjectName(QString::fromLatin1(name));
  button->setProperty("id", static_cast<int>(id));
  button->setGeometry(geometry);
  return button;
}

void MainDialog::Apply(const ListChange& change, QWidget* messageOwner) {
  if (change.added > 0) model_->Refresh();
  for (const std::string& message : change.messages) {
    prompts_.ShowMessage(messageOwner, QString::fromStdString(message), QStringLiteral("Error"));
  }
  if (!change.beyondLimits.empty()) {
    QStringList lines{QStringLiteral("These files cannot be packed:")};
    constexpr std::size_t kShown = 20;
    for (std::size_t i = 0; i < change.beyondLimits.size() && i < kShown; ++i) {
      lines << QString::fromStdString(change.beyondLimits[i].Describe());
    }
    if (change.beyondLimits.size() > kShown) {
      lines << QStringLiteral("... and %1 more").arg(change.beyondLimits.size() - kShown);
    }
    prompts_.ShowMessage(messageOwner, lines.join(QLatin1Char('\n')), QStringLiteral("Error"));
  }
}

void MainDialog::AddFiles() {
  const QStringList picked = prompts_.AskFilesToAdd(this);
  if (picked.isEmpty()) return;
  BusyCursor busy;
  if (picked.size() == 1) {
    Apply(list_.AddSelection(PathFromUtf8(picked.front().toStdString())), this);
    return;
  }
  // A multiple selection comes from one directory.
  const QString directory = QFileInfo(picked.front()).absolutePath();
  std::vector<std::string> names;
  for (const QString& path : picked) names.push_back(QFileInfo(path).fileName().toStdString());
  Apply(list_.AddSelection(PathFromUtf8(directory.toStdString()), names), this);
}

void MainDialog::AddDroppedPaths(const QStringList& paths) {
  BusyCursor busy;
  std::vector<std::filesystem::path> items;
  for (const QString& path : paths) items.push_back(PathFromUtf8(path.toStdString()));
  Apply(list_.AddDroppedItems(items), listBox_);
}

void MainDialog::DeleteFiles() {
  const std::vector<std::size_t> selected = listBox_->SelectedRows();
  if (selected.empty()) return;
  list_.DeleteEntries(selected);
  model_->Refresh();
}

void MainDialog::CreateSdf() {
  const std::optional<QString> name = prompts_.AskArchiveName(this);
  if (!name) return;
  const BuildReport report =
      RunBuildWithProgress(this, name->toStdString(), list_.entries(), list_.baseDir());
  if (report.ok()) {
    prompts_.ShowMessage(this, QStringLiteral("SDF(s) created."), QStringLiteral("Success"));
  } else {
    prompts_.ShowMessage(this, DescribeFailedBuild(report), QStringLiteral("Error"));
  }
}

}  // namespace sdf::gui
