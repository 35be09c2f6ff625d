// The Qt main window as a view over the dialog model: its controls, real drop events, real
// clicks and keys blocked during a build, the progress window's controls and the close box.
// The rules and the scenarios themselves are the model's, tested in tests/builder.
#include "desktop/qt/main_dialog.h"

#include <QAction>
#include <QColor>
#include <QDesktopServices>
#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "builder/build_messages.h"
#include "builder/scripted_prompts.h"
#include "desktop/qt/build_progress_dialog.h"
#include "desktop/qt/dialog_units.h"
#include "desktop/qt/file_list_box.h"

using sdf::MessageOwner;
using sdf::gui::BuildProgressDialog;
using sdf::gui::DialogUnits;
using sdf::gui::FileListBox;
using sdf::gui::MainDialog;
using sdf::test_support::BuildGate;
using sdf::test_support::ScriptedPrompts;

namespace {

void WriteFile(const QString& path, const QByteArray& content = "data") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(content);
}

QStringList Entries(MainDialog& dialog) {
  QStringList entries;
  for (const auto& entry : dialog.model().list().entries())
    entries << QString::fromStdString(entry);
  return entries;
}

// What a file manager sends: a text/uri-list of local files, in the order of the drop. True
// when the list took the drag and the drop.
bool SendDrop(MainDialog& dialog, const QStringList& paths) {
  auto* list = dialog.findChild<FileListBox*>("fileListBox");
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  mime.setUrls(urls);
  // As a real drag does: the enter makes the list the drop target, then the drop arrives.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &drop);
  return drop.isAccepted();
}

void Drop(MainDialog& dialog, const QStringList& paths) {
  QVERIFY(SendDrop(dialog, paths));
  QTRY_VERIFY(!dialog.model().busy());
}

// A button of the window by its control id.
QPushButton* Button(MainDialog& dialog, int id) {
  for (auto* button : dialog.findChildren<QPushButton*>()) {
    if (button->property("id").toInt() == id) return button;
  }
  return nullptr;
}

BuildProgressDialog* Progress(MainDialog& dialog) {
  return dialog.findChild<BuildProgressDialog*>("buildProgress");
}

const QString kLongDirectory = QStringLiteral("Big/") + QString(60, QChar('d')) +
                               QStringLiteral("/") + QString(60, QChar('e'));

QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

}  // namespace

// Takes the URLs that QDesktopServices would hand to the desktop.
class UrlCatcher : public QObject {
  Q_OBJECT

 public:
  QList<QUrl> urls;

 public slots:
  void Open(const QUrl& url) { urls << url; }
};

class MainDialogTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir base_;

  QString In(const QString& relative) const { return base_.filePath(relative); }

 private slots:
  void init() {
    QVERIFY(base_.isValid());
    QDir(base_.path()).removeRecursively();
    QDir().mkpath(base_.path());
    for (const char* path : {"a.txt", "Maps/Town.map", "Pack/README.TXT", "Pack/Sub/music.mpd",
                             "Sfx/boom.wav", "Sfx/bang.wav"}) {
      WriteFile(In(QString::fromLatin1(path)));
    }
  }

  void WindowAndControls() {
    ScriptedPrompts prompts;
    MainDialog dialog(base_.path().toStdString(), &prompts);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Bundlesmith"));
    QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(dialog.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!dialog.windowIcon().isNull());

    const DialogUnits units(dialog.font());
    QCOMPARE(dialog.size(), units.Size(414, 370));
    struct Control {
      int id;
      const char* text;
      QRect geometry;
    };
    const Control controls[] = {
        {1001, "&Add files", units.Rect(319, 7, 88, 14)},
        {1002, "&Delete files", units.Rect(319, 28, 88, 14)},
        {1003, "&Create SDF", units.Rect(319, 49, 88, 14)},
        {1004, "Add directories", units.Rect(319, 70, 88, 14)},
    };
    for (const Control& control : controls) {
      auto* button = Button(dialog, control.id);
      QVERIFY2(button, control.text);
      QCOMPARE(button->text(), QString::fromLatin1(control.text));
      QCOMPARE(button->geometry(), control.geometry);
    }
    auto* list = dialog.findChild<FileListBox*>("fileListBox");
    QVERIFY(list);
    QCOMPARE(list->property("id").toInt(), 1000);
    QCOMPARE(list->geometry(), units.Rect(7, 7, 309, 349));
    QCOMPARE(list->selectionMode(), QAbstractItemView::ExtendedSelection);
    QCOMPARE(list->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    QVERIFY(list->acceptDrops());

    auto* add = Button(dialog, 1001);
    auto* hidden = Button(dialog, 1004);
    QVERIFY(add->isDefault());
    QVERIFY(!hidden->isEnabled());

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!hidden->isVisible());
    QCOMPARE(QApplication::focusWidget(), add);
    // Tab walks the controls in the window's order and comes back round.
    const QWidget* order[] = {Button(dialog, 1002), list, Button(dialog, 1003), add};
    for (const QWidget* next : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
  }

  // The additions for daily use: the title follows the list, Delete and Ctrl+A work on the
  // list, Alt+letter presses a button, the context menu holds the list's commands, gone files
  // are greyed, and a larger window gives its room to the list.
  void KeysMenuTitleMarksAndResize() {
    ScriptedPrompts prompts;
    MainDialog dialog(base_.path().toStdString(), &prompts);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* list = dialog.findChild<FileListBox*>("fileListBox");
    Drop(dialog, {In("Maps"), In("a.txt"), In("Sfx")});
    QCOMPARE(dialog.windowTitle(), QString::fromStdString(dialog.model().Title()));
    QVERIFY(dialog.windowTitle().startsWith(QStringLiteral("Bundlesmith \u2014 4 files, ")));

    QStringList menu, keys;
    for (QAction* action : list->actions()) {
      menu << action->text();
      keys << action->shortcut().toString();
    }
    QCOMPARE(menu, (QStringList{"&Delete files", "Select &all", "&Remove missing files",
                                "&Show in folder"}));
    QCOMPARE(keys, (QStringList{"Del", "Ctrl+A", "Ctrl+R", ""}));
    QCOMPARE(list->contextMenuPolicy(), Qt::ActionsContextMenu);
    QCOMPARE(list->model()->index(1, 0).data(Qt::ToolTipRole).toString(),
             QStringLiteral("Maps/Town.map"));

    // Show in folder opens the folder of the entry that has the focus.
    UrlCatcher opened;
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &opened, "Open");
    list->setCurrentIndex(list->model()->index(1, 0));
    list->actions().last()->trigger();
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    QCOMPARE(opened.urls,
             (QList<QUrl>{QUrl::fromLocalFile(QFileInfo(In("Maps")).canonicalFilePath())}));

    list->setFocus();
    QTest::keyClick(list, Qt::Key_A, Qt::ControlModifier);
    QCOMPARE(list->SelectedRows().size(), std::size_t{4});
    list->clearSelection();
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select);
    QTest::keyClick(list, Qt::Key_Delete);
    QCOMPARE(Entries(dialog), (QStringList{"Maps/Town.map", "Sfx/bang.wav", "Sfx/boom.wav"}));
    QVERIFY(dialog.windowTitle().contains(QStringLiteral("3 files")));

    prompts.filesToAdd.push_back({In("a.txt").toStdString()});
    QTest::keyClick(list, Qt::Key_A, Qt::AltModifier);
    QTRY_COMPARE(prompts.fileQuestions, 1);  // a button pressed by its key shows the press first

    // A file gone by the build is greyed; Ctrl+R takes it off.
    QFile::remove(In("Sfx/bang.wav"));
    prompts.archiveNames.push_back("Gone");
    QTest::mouseClick(Button(dialog, 1003), Qt::LeftButton);
    QTRY_VERIFY(!dialog.model().busy());
    const QModelIndex gone = list->model()->index(2, 0);
    QCOMPARE(gone.data().toString(), QStringLiteral("Sfx/bang.wav"));
    QCOMPARE(gone.data(Qt::ForegroundRole).value<QColor>(), QColor(Qt::darkGray));
    QVERIFY(!list->model()->index(1, 0).data(Qt::ForegroundRole).isValid());
    dialog.activateWindow();  // back from the progress window
    QTRY_VERIFY(dialog.isActiveWindow());
    QTest::keyClick(list, Qt::Key_R, Qt::ControlModifier);
    QCOMPARE(Entries(dialog), (QStringList{"a.txt", "Maps/Town.map", "Sfx/boom.wav"}));

    const DialogUnits units(dialog.font());
    QCOMPARE(dialog.minimumSize(), units.Size(414, 370));
    const QRect listBefore = list->geometry();
    const int buttonGap = dialog.width() - Button(dialog, 1003)->x();
    dialog.resize(dialog.width() + 200, dialog.height() + 100);
    QTRY_COMPARE(list->width(), listBefore.width() + 200);
    QCOMPARE(list->height(), listBefore.height() + 100);
    QCOMPARE(list->pos(), listBefore.topLeft());
    QCOMPARE(dialog.width() - Button(dialog, 1003)->x(), buttonGap);
    QCOMPARE(Button(dialog, 1003)->y(), units.Y(49));
  }

  // A real drop: the list takes it, returns before the walk, and shows what the walk added;
  // the buttons reach the model with the list's selection.
  void DropsClicksAndTheSelectionReachTheModel() {
    ScriptedPrompts prompts;
    MainDialog dialog(base_.path().toStdString(), &prompts);
    auto* list = dialog.findChild<FileListBox*>("fileListBox");
    QVERIFY(SendDrop(dialog, {In("Maps"), In("a.txt"), In("Sfx")}));
    QVERIFY(Entries(dialog).isEmpty());
    QTRY_VERIFY(!dialog.model().busy());
    QCOMPARE(Entries(dialog),
             (QStringList{"a.txt", "Maps/Town.map", "Sfx/bang.wav", "Sfx/boom.wav"}));
    QCOMPARE(list->model()->rowCount(), 4);
    QCOMPARE(list->model()->index(1, 0).data().toString(), QStringLiteral("Maps/Town.map"));

    for (int row : {1, 3}) {
      list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::Select);
    }
    QTest::mouseClick(Button(dialog, 1002), Qt::LeftButton);
    QCOMPARE(Entries(dialog), (QStringList{"a.txt", "Sfx/bang.wav"}));
    QCOMPARE(list->model()->rowCount(), 2);

    prompts.filesToAdd.push_back({In("Pack/README.TXT").toStdString()});
    QTest::mouseClick(Button(dialog, 1001), Qt::LeftButton);
    QCOMPARE(Entries(dialog), (QStringList{"a.txt", "Pack/README.TXT", "Sfx/bang.wav"}));

    prompts.archiveNames.push_back("Game");
    QTest::mouseClick(Button(dialog, 1003), Qt::LeftButton);
    QTRY_VERIFY(!dialog.model().busy());
    QCOMPARE(prompts.messages.size(), std::size_t{1});
    QCOMPARE(prompts.messages[0].caption, std::string("Success"));
    QVERIFY(QFile::exists(In("Game0.SDF")));
  }

  // From the click on, the window takes no real command until the closing message is gone:
  // clicks, keys and a drop aimed at it do nothing, and the progress window is up at once.
  void InputIsBlockedDuringABuild() {
    ScriptedPrompts prompts;
    prompts.archiveNames = {"Slow", "Second"};
    MainDialog dialog(base_.path().toStdString(), &prompts);
    BuildGate gate;
    dialog.model().SetBuildInputHook(gate.Hook());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Drop(dialog, {In("a.txt"), In("Maps")});
    const QStringList before = Entries(dialog);
    QTest::mouseClick(Button(dialog, 1003), Qt::LeftButton);
    QVERIFY(dialog.model().busy());
    QVERIFY(Progress(dialog) && Progress(dialog)->isVisible());
    QTRY_VERIFY(gate.entered > 0);

    prompts.filesToAdd.push_back({In("Sfx/boom.wav").toStdString()});
    auto* list = dialog.findChild<FileListBox*>("fileListBox");
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select);
    for (int button : {1003, 1001, 1002}) {
      QTest::mouseClick(Button(dialog, button), Qt::LeftButton);
    }
    QTest::keyClick(Button(dialog, 1003), Qt::Key_Space);
    QTest::keyClick(list, Qt::Key_Delete);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!SendDrop(dialog, {In("Sfx")}));
    // Enter in the progress window (a second press after the name prompt's) does not cancel.
    QTest::keyClick(Progress(dialog), Qt::Key_Return);
    QCoreApplication::processEvents();

    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.model().busy());
    QCOMPARE(prompts.nameQuestions, 1);
    QCOMPARE(prompts.fileQuestions, 0);
    QVERIFY(prompts.messages.empty());
    QCOMPARE(Entries(dialog), before);
    QVERIFY(Progress(dialog)->findChild<QPushButton*>("cancelButton")->isEnabled());

    gate.Open();
    QTRY_VERIFY(!dialog.model().busy());
    QCOMPARE(prompts.messages.size(), std::size_t{1});
    QVERIFY(QString::fromStdString(prompts.messages[0].text).startsWith("SDF(s) created."));
    QVERIFY(!Progress(dialog) || !Progress(dialog)->isVisible());
    QVERIFY(dialog.isVisible());
  }

  // The progress window's Cancel, Escape and close box, and the main window's close box, each
  // reach the model's cancel; the close box then ends the window, after the message.
  void EachWayOfCancellingReachesTheModel_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel button") << "cancel";
    QTest::newRow("escape") << "escape";
    QTest::newRow("progress window's close box") << "close progress";
    QTest::newRow("close box") << "close";
  }

  void EachWayOfCancellingReachesTheModel() {
    QFETCH(QString, how);
    // Empty: a build replaces only an archive or an empty file.
    WriteFile(In("Old0.SDF"), "");
    ScriptedPrompts prompts;
    prompts.archiveNames.push_back("Old");
    prompts.answers.push_back(true);  // replace Old0.SDF
    MainDialog dialog(base_.path().toStdString(), &prompts);
    BuildGate gate;
    dialog.model().SetBuildInputHook(gate.Hook());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Drop(dialog, {In("a.txt"), In("Pack")});
    QTest::mouseClick(Button(dialog, 1003), Qt::LeftButton);
    QTRY_VERIFY(gate.entered > 0);
    BuildProgressDialog* progress = Progress(dialog);
    QVERIFY(progress);
    if (how == "cancel") {
      QTest::mouseClick(progress->findChild<QPushButton*>("cancelButton"), Qt::LeftButton);
    } else if (how == "escape") {
      QTest::keyClick(progress, Qt::Key_Escape);
    } else if (how == "close progress") {
      progress->close();
      QVERIFY(progress->isVisible());  // it stays until the build has stopped
    } else {
      dialog.close();
      QVERIFY(dialog.isVisible());  // until the build has stopped and its message is gone
    }
    QTRY_VERIFY(!dialog.model().busy());
    QCOMPARE(prompts.messages.size(), std::size_t{1});
    QCOMPARE(prompts.messages[0].text,
             std::string("The build was cancelled; nothing was replaced."));
    QCOMPARE(Read(In("Old0.SDF")), QByteArray());
    QCOMPARE(dialog.isVisible(), how != "close");
  }

  // The bar, the file line and the numbers follow the model's progress.
  void TheProgressWindowShowsTheModelsProgress() {
    QByteArray big;
    for (qint64 i = 0; big.size() < 3 * (1 << 20); ++i) big += QByteArray::number(i * 7919) + ' ';
    WriteFile(In(kLongDirectory + "/large.bin"), big);
    ScriptedPrompts prompts;
    prompts.archiveNames.push_back("Big");
    MainDialog dialog(base_.path().toStdString(), &prompts);
    BuildGate gate;
    dialog.model().SetBuildInputHook(gate.Hook());
    Drop(dialog, {In(kLongDirectory + "/large.bin")});
    QTest::mouseClick(Button(dialog, 1003), Qt::LeftButton);
    auto* bar = Progress(dialog)->findChild<QProgressBar*>();
    auto* file = Progress(dialog)->findChild<QLabel*>("fileLabel");
    QTRY_VERIFY(gate.entered > 0);
    gate.released = 1;  // one chunk in
    QTRY_VERIFY(gate.entered >= 2);
    // The long path gives way in the middle: its start and its file name stay readable.
    const QString path = kLongDirectory + QStringLiteral("/large.bin");
    QTRY_COMPARE(file->toolTip(), path);
    QVERIFY(file->text().contains(QChar(0x2026)));
    QVERIFY(file->text().startsWith(QStringLiteral("Big/")));
    QVERIFY(file->text().endsWith(QStringLiteral("large.bin")));
    QVERIFY(file->fontMetrics().horizontalAdvance(file->text()) <= file->width());
    QTRY_COMPARE(bar->value(), dialog.model().Progress().bar);
    QVERIFY(bar->value() > 0);
    // The build is held: the bytes stay, only the time left may move on.
    const sdf::BuildProgress held = dialog.model().Progress();
    auto* amounts = Progress(dialog)->findChild<QLabel*>("amountsLabel");
    QVERIFY(amounts);
    QTRY_VERIFY(amounts->text().startsWith(QString::fromStdString(
        sdf::DescribeBytes(held.bytesDone) + " of " + sdf::DescribeBytes(big.size()))));
    gate.Open();
    QTRY_VERIFY(!dialog.model().busy());
    QCOMPARE(prompts.messages[0].caption, std::string("Success"));
  }
};

QTEST_MAIN(MainDialogTest)
#include "main_dialog_test.moc"
