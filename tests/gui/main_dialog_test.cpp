// The main window of the desktop program: its controls, drops, Add files, Delete files and
// Create SDF, driven through the real widgets with the prompts answered by FakePrompts.
#include "builder/gui/main_dialog.h"

#include <QDropEvent>
#include <QFile>
#include <QMimeData>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

#include "archive/archive_reader.h"
#include "builder/gui/dialog_units.h"
#include "builder/gui/file_list_box.h"
#include "fake_prompts.h"

using sdf::gui::DialogUnits;
using sdf::gui::FakePrompts;
using sdf::gui::FileListBox;
using sdf::gui::MainDialog;

namespace {

const QString kOutside = QStringLiteral("Only files from sub dirs allowed.");

void WriteFile(const QString& path, const QByteArray& content = "data") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(content);
}

QStringList Entries(const MainDialog& dialog) {
  QStringList entries;
  for (const auto& entry : dialog.fileList().entries()) entries << QString::fromStdString(entry);
  return entries;
}

// What a file manager sends: a text/uri-list of local files, in the order of the drop.
void Drop(MainDialog& dialog, const QStringList& paths) {
  auto* list = dialog.findChild<FileListBox*>("fileListBox");
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  mime.setUrls(urls);
  // As a real drag does: the enter makes the list the drop target, then the drop arrives.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &enter);
  QVERIFY(enter.isAccepted());
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &drop);
  QVERIFY(drop.isAccepted());
}

}  // namespace

class MainDialogTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir base_;
  QTemporaryDir outside_;

  QString In(const QString& relative) const { return base_.filePath(relative); }

 private slots:
  void init() {
    QVERIFY(base_.isValid() && outside_.isValid());
    // A fresh base directory for every test.
    QDir(base_.path()).removeRecursively();
    QDir().mkpath(base_.path());
    for (const char* path :
         {"a.txt", "Maps/Town.map", "Pack/a.gz", "Pack/abc", "Pack/README.TXT", "Pack/pack.sdf",
          "Pack/Sub/music.mpd", "Sfx/boom.wav", "Sfx/bang.wav"}) {
      WriteFile(In(QString::fromLatin1(path)));
    }
    WriteFile(outside_.filePath("x.txt"));
  }

  void WindowAndControls() {
    FakePrompts prompts;
    MainDialog dialog(base_.path().toStdString(), prompts);
    QCOMPARE(dialog.windowTitle(), QStringLiteral("Bundlesmith"));
    QVERIFY(dialog.windowFlags() & Qt::WindowCloseButtonHint);
    QVERIFY(!(dialog.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(dialog.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(!dialog.windowIcon().isNull());

    const DialogUnits units(dialog.font());
    QCOMPARE(dialog.size(), units.Size(414, 370));
    struct Control {
      const char* name;
      int id;
      const char* text;
      QRect geometry;
    };
    const Control controls[] = {
        {"addFilesButton", 1001, "Add files", units.Rect(319, 7, 88, 14)},
        {"deleteFilesButton", 1002, "Delete files", units.Rect(319, 28, 88, 14)},
        {"createSdfButton", 1003, "Create SDF", units.Rect(319, 49, 88, 14)},
        {"addDirectoriesButton", 1004, "Add directories", units.Rect(319, 70, 88, 14)},
    };
    for (const Control& control : controls) {
      auto* button = dialog.findChild<QPushButton*>(control.name);
      QVERIFY2(button, control.name);
      QCOMPARE(button->property("id").toInt(), control.id);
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

    auto* add = dialog.findChild<QPushButton*>("addFilesButton");
    auto* hidden = dialog.findChild<QPushButton*>("addDirectoriesButton");
    QVERIFY(add->isDefault());
    QVERIFY(!hidden->isEnabled());

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QVERIFY(!hidden->isVisible());
    QCOMPARE(QApplication::focusWidget(), add);
    // Tab walks the controls in the window's order and comes back round.
    const QWidget* order[] = {dialog.findChild<QPushButton*>("deleteFilesButton"), list,
                              dialog.findChild<QPushButton*>("createSdfButton"), add};
    for (const QWidget* next : order) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
  }

  void Drops_data() {
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("messages");
    QTest::newRow("file inside") << QStringList{"Maps/Town.map"} << QStringList{"Maps/Town.map"}
                                 << 0;
    QTest::newRow("file outside") << QStringList{"@x.txt"} << QStringList{} << 1;
    QTest::newRow("mixed") << QStringList{"@x.txt", "a.txt", "@x.txt"} << QStringList{"a.txt"} << 2;
    QTest::newRow("directory") << QStringList{"Pack"}
                               << QStringList{"Pack/README.TXT", "Pack/Sub/music.mpd"} << 0;
    QTest::newRow("the base directory itself")
        << QStringList{""}
        << QStringList{"a.txt",        "Maps/Town.map", "Pack/README.TXT", "Pack/Sub/music.mpd",
                       "Sfx/bang.wav", "Sfx/boom.wav"}
        << 0;
    QTest::newRow("sdf and short names")
        << QStringList{"Pack/pack.sdf", "Pack/abc"} << QStringList{"Pack/abc"} << 0;
  }

  void Drops() {
    QFETCH(QStringList, items);
    QFETCH(QStringList, entries);
    QFETCH(int, messages);
    FakePrompts prompts;
    MainDialog dialog(base_.path().toStdString(), prompts);
    QStringList paths;
    for (const QString& item : items) {
      paths << (item.startsWith('@') ? outside_.filePath(item.mid(1)) : In(item));
    }
    Drop(dialog, paths);
    QCOMPARE(Entries(dialog), entries);
    QCOMPARE(prompts.messages.size(), messages);
    for (const auto& message : prompts.messages) {
      QCOMPARE(message.text, kOutside);
      QCOMPARE(message.caption, QStringLiteral("Error"));
      QCOMPARE(message.owner, dialog.findChild<FileListBox*>("fileListBox"));
    }
    QCOMPARE(dialog.findChild<FileListBox*>("fileListBox")->model()->rowCount(), entries.size());
  }

  void FilesTooDeepForAnArchiveAreNamedInOneBox() {
    QString deep = QStringLiteral("Deep");
    for (int i = 0; i < 16; ++i) deep += QStringLiteral("/d%1").arg(i);
    WriteFile(In(deep + "/first.txt"));
    WriteFile(In(deep + "/second.txt"));
    FakePrompts prompts;
    MainDialog dialog(base_.path().toStdString(), prompts);
    Drop(dialog, {In("Deep"), In("a.txt")});
    QCOMPARE(Entries(dialog), QStringList{"a.txt"});
    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages.front().caption, QStringLiteral("Error"));
    QVERIFY(prompts.messages.front().text.contains("first.txt: cannot be packed"));
    QVERIFY(prompts.messages.front().text.contains("second.txt: cannot be packed"));
  }

  void DuplicatesByCaseAreLeftOut() {
    WriteFile(In("Maps/TOWN.MAP"));
    FakePrompts prompts;
    MainDialog dialog(base_.path().toStdString(), prompts);
    Drop(dialog, {In("Maps/Town.map")});
    Drop(dialog, {In("Maps/TOWN.MAP"), In("Maps/Town.map")});
    QCOMPARE(Entries(dialog), QStringList{"Maps/Town.map"});
    QVERIFY(prompts.messages.isEmpty());
  }

  void AddFiles_data() {
    QTest::addColumn<QStringList>("picked");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("messages");
    QTest::newRow("one file") << QStringList{"Maps/Town.map"} << QStringList{"Maps/Town.map"} << 0;
    QTest::newRow("one sdf file") << QStringList{"Pack/pack.sdf"} << QStringList{} << 0;
    QTest::newRow("several in the base directory")
        << QStringList{"abc.bin", "a.txt"} << QStringList{"a.txt", "abc.bin"} << 0;
    QTest::newRow("several in a subdirectory") << QStringList{"Sfx/boom.wav", "Sfx/bang.wav"}
                                               << QStringList{"Sfx/bang.wav", "Sfx/boom.wav"} << 0;
    QTest::newRow("several outside")
        << QStringList{"@x.txt", "@y.txt", "@z.txt"} << QStringList{} << 1;
    QTest::newRow("cancelled") << QStringList{} << QStringList{} << 0;
  }

  void AddFiles() {
    QFETCH(QStringList, picked);
    QFETCH(QStringList, entries);
    QFETCH(int, messages);
    WriteFile(In("abc.bin"));
    WriteFile(outside_.filePath("y.txt"));
    WriteFile(outside_.filePath("z.txt"));
    FakePrompts prompts;
    QStringList paths;
    for (const QString& item : picked) {
      paths << (item.startsWith('@') ? outside_.filePath(item.mid(1)) : In(item));
    }
    prompts.filesToAdd << paths;
    MainDialog dialog(base_.path().toStdString(), prompts);
    QTest::mouseClick(dialog.findChild<QPushButton*>("addFilesButton"), Qt::LeftButton);
    QCOMPARE(Entries(dialog), entries);
    QCOMPARE(prompts.messages.size(), messages);
    if (messages) {
      QCOMPARE(prompts.messages.front().text, kOutside);
      QCOMPARE(prompts.messages.front().caption, QStringLiteral("Error"));
      QCOMPARE(prompts.messages.front().owner, &dialog);
    }
  }

  void DeleteFiles() {
    FakePrompts prompts;
    MainDialog dialog(base_.path().toStdString(), prompts);
    Drop(dialog, {base_.path()});
    const QStringList before = Entries(dialog);
    QCOMPARE(before.size(), 6);
    auto* list = dialog.findChild<FileListBox*>("fileListBox");
    auto* deleteButton = dialog.findChild<QPushButton*>("deleteFilesButton");

    QTest::mouseClick(deleteButton, Qt::LeftButton);
    QCOMPARE(Entries(dialog), before);  // nothing selected

    for (int row : {1, 2, 4}) {
      list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::Select);
    }
    QTest::mouseClick(deleteButton, Qt::LeftButton);
    QCOMPARE(Entries(dialog), (QStringList{before[0], before[3], before[5]}));
    QCOMPARE(list->model()->rowCount(), 3);
  }

  void CreateSdfWritesBothArchives() {
    FakePrompts prompts;
    prompts.archiveNames << QStringLiteral("Game.sdf");
    MainDialog dialog(base_.path().toStdString(), prompts);
    Drop(dialog, {In("Maps"), In("Pack/Sub/music.mpd"), In("a.txt")});
    const QStringList before = Entries(dialog);
    QTest::mouseClick(dialog.findChild<QPushButton*>("createSdfButton"), Qt::LeftButton);

    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages.front().text, QStringLiteral("SDF(s) created."));
    QCOMPARE(prompts.messages.front().caption, QStringLiteral("Success"));
    QCOMPARE(Entries(dialog), before);
    std::string error;
    auto first = sdf::ArchiveReader::Open(In("Game0.SDF").toStdString(), error);
    QVERIFY2(first, error.c_str());
    QCOMPARE(first->entries().front().path, std::string("A.TXT"));
    QCOMPARE(first->entries().back().path, std::string("MAPS/TOWN.MAP"));
    auto second = sdf::ArchiveReader::Open(In("Game1.SDF").toStdString(), error);
    QVERIFY2(second, error.c_str());
    QCOMPARE(second->entries().back().path, std::string("PACK/SUB/MUSIC.MPD"));
  }

  void CreateSdfCancelledWritesNothing() {
    FakePrompts prompts;
    prompts.archiveNames << std::nullopt;
    MainDialog dialog(base_.path().toStdString(), prompts);
    Drop(dialog, {In("a.txt")});
    QTest::mouseClick(dialog.findChild<QPushButton*>("createSdfButton"), Qt::LeftButton);
    QVERIFY(prompts.messages.isEmpty());
    QVERIFY(!QFile::exists(In("0.SDF")));
    QCOMPARE(QDir(base_.path()).entryList({"*.SDF"}, QDir::Files), QStringList());
  }

  void CreateSdfFailureShowsTheProblems() {
    QDir().mkpath(In("Bad0.SDF"));  // a directory where the archive should go
    FakePrompts prompts;
    prompts.archiveNames << QStringLiteral("Bad");
    MainDialog dialog(base_.path().toStdString(), prompts);
    Drop(dialog, {In("a.txt")});
    QTest::mouseClick(dialog.findChild<QPushButton*>("createSdfButton"), Qt::LeftButton);
    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages.front().caption, QStringLiteral("Error"));
    QVERIFY2(prompts.messages.front().text.contains(In("Bad0.SDF")),
             qPrintable(prompts.messages.front().text));
    QCOMPARE(Entries(dialog), QStringList{"a.txt"});  // the list stays as it was
  }
};

QTEST_MAIN(MainDialogTest)
#include "main_dialog_test.moc"
