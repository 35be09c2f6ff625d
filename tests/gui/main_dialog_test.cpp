// The main window of the desktop program: its controls, drops, Add files, Delete files and
// Create SDF, driven through the real widgets with the prompts answered by FakePrompts.
#include "builder/gui/main_dialog.h"

#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>
#include <atomic>
#include <chrono>
#include <limits>
#include <thread>

#include "archive/archive_reader.h"
#include "builder/gui/build_progress_dialog.h"
#include "builder/gui/dialog_units.h"
#include "builder/gui/file_list_box.h"
#include "fake_prompts.h"

using sdf::gui::BuildJob;
using sdf::gui::BuildProgressDialog;
using sdf::gui::DialogUnits;
using sdf::gui::FakePrompts;
using sdf::gui::FileListBox;
using sdf::gui::MainDialog;

namespace {

// Compared in full, so drops and Add files must both show exactly this text for a file outside the
// base directory.
const QString kOutside = QStringLiteral("Only files from sub dirs allowed.");

// Makes missing parent directories and replaces what the file held before. The QVERIFY leaves only
// this helper: a failure is recorded for the running test, but the caller goes on.
void WriteFile(const QString& path, const QByteArray& content = "data") {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(content);
}

// Keeps the order of the list, so comparing with it checks the sorting as well as the content.
QStringList Entries(const MainDialog& dialog) {
  QStringList entries;
  for (const auto& entry : dialog.fileList().entries()) entries << QString::fromStdString(entry);
  return entries;
}

// What a file manager sends: a text/uri-list of local files, in the order of the drop. True
// when the list took the drag and the drop.
bool SendDrop(MainDialog& dialog, const QStringList& paths) {
  auto* list = dialog.findChild<FileListBox*>("fileListBox");
  // The events hold only a pointer to this object, so it has to outlive both sendEvent calls.
  QMimeData mime;
  QList<QUrl> urls;
  for (const QString& path : paths) urls << QUrl::fromLocalFile(path);
  mime.setUrls(urls);
  // As a real drag does: the enter makes the list the drop target, then the drop arrives.
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // The viewport is the target because a scroll area gets its drag and drop events there.
  // sendEvent runs the handler before it returns, so the accepted flag can be read on the next
  // line.
  QApplication::sendEvent(list->viewport(), &enter);
  // A refused enter ends the drag, so no drop follows. InputIsBlockedDuringABuild expects false
  // from this function.
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(list->viewport(), &drop);
  return drop.isAccepted();
}

// A drop, and then what it set going: the walk and its messages follow from the event loop.
void Drop(MainDialog& dialog, const QStringList& paths) {
  QVERIFY(SendDrop(dialog, paths));
  // Runs the event loop until the walk is over. This relies on busy() being true already when the
  // drop returns; otherwise the wait would end at once and the caller would read an unfilled list.
  QTRY_VERIFY(!dialog.busy());
}

// Holds a build in its input hook until opened or cancelled, so that a test can act while the
// build runs. The worker waits for the flags, not for time.
struct BuildGate {
  // Raised by the worker and read by the test: above zero, the build has reached its hook.
  std::atomic<int> entered{0};
  std::atomic<int> released{-1};  // hook calls up to this one pass; -1: none, INT_MAX: all

  // The returned function keeps a pointer to this gate, so the gate must live until the build has
  // ended. Calls are numbered from 1. With released at -1 the first call waits; with released at 1
  // it passes and call 2 waits. A set cancel flag lets any call through.
  BuildJob::InputHook Hook() {
    return [this](const std::atomic<bool>& cancel) {
      const int call = ++entered;
      while (released < call && !cancel) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
  }
  // No call number can exceed the largest int, so the waiting call and all later ones pass.
  void Open() { released = std::numeric_limits<int>::max(); }
};

// By the time this returns, the name has been asked for and a build, if there is one, has started.
// Its result comes later through the event loop, so callers wait for busy() to turn false.
void ClickCreateSdf(MainDialog& dialog) {
  QTest::mouseClick(dialog.findChild<QPushButton*>("createSdfButton"), Qt::LeftButton);
}

// Null when the dialog has no child of this name, which the blocking test allows for once its
// build is over.
BuildProgressDialog* Progress(MainDialog& dialog) {
  return dialog.findChild<BuildProgressDialog*>("buildProgress");
}

// A file that can't be opened gives "(missing)" and not an empty array, so the cancel test can
// tell an empty archive that was kept from one that was deleted.
QByteArray Read(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

}  // namespace

// A test builds its own dialog over the tree that init has just written, acts on the widgets,
// waits for busy() to turn false where work goes on in the event loop, and then compares the list,
// the recorded messages and the files on disk. Qt Test takes the rows for a test from the slot of
// the same name ending in _data.
class MainDialogTest : public QObject {
  Q_OBJECT

 private:
  // Both directories last for the whole run, but only this one is emptied between tests; files
  // that a test adds to outside_ stay there.
  QTemporaryDir base_;
  QTemporaryDir outside_;

  // An empty name gives the base directory itself, which one row of Drops uses.
  QString In(const QString& relative) const { return base_.filePath(relative); }

 private slots:
  // Qt Test calls this before each test and also before each data row, so rows can't see one
  // another's files.
  void init() {
    QVERIFY(base_.isValid() && outside_.isValid());
    // A fresh base directory for every test.
    QDir(base_.path()).removeRecursively();
    // removeRecursively deletes the directory itself too, so it has to be made again.
    QDir().mkpath(base_.path());
    // Walking Pack must list only README.TXT and Sub/music.mpd; a.gz, abc and pack.sdf are there
    // to be left out. Changing this tree changes the expected entries of several tests, and the
    // count of six in DeleteFiles.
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

    // Built from the dialog's own font, so the expected pixel sizes follow whatever font the
    // platform supplies.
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
      // The name is passed along so that a failure tells which button is missing.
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
    // The Add directories button keeps its number, text and place, yet must be both disabled and
    // hidden.
    QVERIFY(!hidden->isEnabled());

    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Checked only now, because before the window is shown isVisible() is false for all its
    // children and would prove nothing.
    QVERIFY(!hidden->isVisible());
    // The Tab walk below starts from this button, so the first focus has to be right.
    QCOMPARE(QApplication::focusWidget(), add);
    // Tab walks the controls in the window's order and comes back round.
    const QWidget* order[] = {dialog.findChild<QPushButton*>("deleteFilesButton"), list,
                              dialog.findChild<QPushButton*>("createSdfButton"), add};
    for (const QWidget* next : order) {
      // The key goes to whichever widget has the focus now, so each press carries on from the
      // last. The fourth one returns to Add files, and the hidden button is never reached.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(QApplication::focusWidget(), next);
    }
    // With no build running, Escape closes the window; InputIsBlockedDuringABuild checks that the
    // same key does nothing during one.
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!dialog.isVisible());
  }

  // Items are relative to the base directory, and a leading @ means outside_ instead. Entries are
  // given in list order, which is not byte order: a.txt comes before Maps/Town.map although M has
  // the lower code.
  void Drops_data() {
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("messages");
    QTest::newRow("file inside") << QStringList{"Maps/Town.map"} << QStringList{"Maps/Town.map"}
                                 << 0;
    QTest::newRow("file outside") << QStringList{"@x.txt"} << QStringList{} << 1;
    // A drop gives one message for each outside item, even a repeated one, so two are expected
    // here, and the file between them is still listed.
    QTest::newRow("mixed") << QStringList{"@x.txt", "a.txt", "@x.txt"} << QStringList{"a.txt"} << 2;
    QTest::newRow("directory") << QStringList{"Pack"}
                               << QStringList{"Pack/README.TXT", "Pack/Sub/music.mpd"} << 0;
    QTest::newRow("the base directory itself")
        << QStringList{""}
        << QStringList{"a.txt",        "Maps/Town.map", "Pack/README.TXT", "Pack/Sub/music.mpd",
                       "Sfx/bang.wav", "Sfx/boom.wav"}
        << 0;
    // Dropped by name, abc is listed, although the walk of Pack in the rows above leaves it out.
    // pack.sdf is left out both ways, and without a message.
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
      // Messages of a drop belong to the list box, while those of Add files belong to the dialog.
      QCOMPARE(message.owner, dialog.findChild<FileListBox*>("fileListBox"));
    }
    // The rows on screen must agree with the entries, which Entries reads from the list box and
    // not from its model.
    QCOMPARE(dialog.findChild<FileListBox*>("fileListBox")->model()->rowCount(), entries.size());
  }

  void FilesTooDeepForAnArchiveAreNamedInOneBox() {
    QString deep = QStringLiteral("Deep");
    // Deep with d0 to d15 below it makes 17 nested directories, which is too many for an archive.
    for (int i = 0; i < 16; ++i) deep += QStringLiteral("/d%1").arg(i);
    WriteFile(In(deep + "/first.txt"));
    WriteFile(In(deep + "/second.txt"));
    FakePrompts prompts;
    MainDialog dialog(base_.path().toStdString(), prompts);
    Drop(dialog, {In("Deep"), In("a.txt")});
    // The refused files don't stop the rest of the drop: a.txt is still listed.
    QCOMPARE(Entries(dialog), QStringList{"a.txt"});
    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages.front().caption, QStringLiteral("Error"));
    QVERIFY(prompts.messages.front().text.contains("first.txt: cannot be packed"));
    QVERIFY(prompts.messages.front().text.contains("second.txt: cannot be packed"));
  }

  // A file left out because its name differs only in case from a listed one is named, all of
  // a drop in one message; the same file dropped again is left out silently.
  void CaseVariantsLeftOutAreNamed() {
    // Needs a file system that tells names apart by case; on another one this would only write
    // Town.map again, and no variant would exist.
    WriteFile(In("Maps/TOWN.MAP"));
    WriteFile(In("Pack/readme.txt"));
    FakePrompts prompts;
    MainDialog dialog(base_.path().toStdString(), prompts);
    // The spellings listed first are the ones that the later messages must give after "listed as".
    Drop(dialog, {In("Maps/Town.map"), In("Pack/README.TXT")});
    QVERIFY(prompts.messages.isEmpty());
    Drop(dialog, {In("Maps/Town.map")});
    QVERIFY(prompts.messages.isEmpty());
    // The walk of Pack meets all three kinds at once: README.TXT is already listed, readme.txt is
    // a variant of it, and Sub/music.mpd is new. Only the variant may be named.
    Drop(dialog, {In("Maps/TOWN.MAP"), In("Pack")});
    QCOMPARE(Entries(dialog),
             (QStringList{"Maps/Town.map", "Pack/README.TXT", "Pack/Sub/music.mpd"}));
    QCOMPARE(prompts.messages.size(), 1);
    const QString text = prompts.messages.front().text;
    QCOMPARE(prompts.messages.front().caption, QStringLiteral("Error"));
    QVERIFY2(text.contains("Maps/TOWN.MAP (listed as Maps/Town.map)"), qPrintable(text));
    QVERIFY2(text.contains("Pack/readme.txt (listed as Pack/README.TXT)"), qPrintable(text));
    QVERIFY2(!text.contains("Sub/music.mpd"), qPrintable(text));

    // Cleared so that the count below covers the Add files click alone.
    prompts.messages.clear();
    prompts.filesToAdd << QStringList{In("Maps/TOWN.MAP")};
    QTest::mouseClick(dialog.findChild<QPushButton*>("addFilesButton"), Qt::LeftButton);
    QCOMPARE(prompts.messages.size(), 1);
    QVERIFY(prompts.messages.front().text.contains("Maps/TOWN.MAP (listed as Maps/Town.map)"));
  }

  // The drop returns before the walk and its message: the file manager's drag ends at once.
  void DropReturnsBeforeItsMessage() {
    FakePrompts prompts;
    MainDialog dialog(base_.path().toStdString(), prompts);
    QVERIFY(SendDrop(dialog, {outside_.filePath("x.txt"), In("a.txt")}));
    // Nothing has run the event loop since the drop, so neither the message nor the entry may be
    // there yet.
    QVERIFY(prompts.messages.isEmpty());
    QVERIFY(Entries(dialog).isEmpty());
    QTRY_COMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages.front().text, kOutside);
    // Read without another wait: once the message has come, the list must be filled and the window
    // free again.
    QCOMPARE(Entries(dialog), QStringList{"a.txt"});
    QVERIFY(!dialog.busy());
  }

  void AddFiles_data() {
    QTest::addColumn<QStringList>("picked");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<int>("messages");
    QTest::newRow("one file") << QStringList{"Maps/Town.map"} << QStringList{"Maps/Town.map"} << 0;
    // An .sdf file is left out silently here too, just as in a drop.
    QTest::newRow("one sdf file") << QStringList{"Pack/pack.sdf"} << QStringList{} << 0;
    QTest::newRow("several in the base directory")
        << QStringList{"abc.bin", "a.txt"} << QStringList{"a.txt", "abc.bin"} << 0;
    QTest::newRow("several in a subdirectory") << QStringList{"Sfx/boom.wav", "Sfx/bang.wav"}
                                               << QStringList{"Sfx/bang.wav", "Sfx/boom.wav"} << 0;
    // A recent-files view returns files of several directories: each keeps its own.
    QTest::newRow("several directories")
        << QStringList{"Sfx/boom.wav", "Maps/Town.map", "a.txt"}
        << QStringList{"a.txt", "Maps/Town.map", "Sfx/boom.wav"} << 0;
    // Unlike a drop, one pick gives a single message however many of its files lie outside.
    QTest::newRow("inside and outside")
        << QStringList{"@x.txt", "a.txt", "@y.txt"} << QStringList{"a.txt"} << 1;
    QTest::newRow("several outside")
        << QStringList{"@x.txt", "@y.txt", "@z.txt"} << QStringList{} << 1;
    // An empty list is what a cancelled file dialog answers.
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
    // Queued as one answer holding all the paths, because one click asks only once.
    prompts.filesToAdd << paths;
    MainDialog dialog(base_.path().toStdString(), prompts);
    QTest::mouseClick(dialog.findChild<QPushButton*>("addFilesButton"), Qt::LeftButton);
    // No wait is needed: Add files has done its work, message included, before the click returns.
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

    // The gaps matter, because removing one row moves up those below it. Taking out row 1 turns
    // old row 2 into row 1, so deleting by the old numbers in rising order would hit the wrong
    // files. Of rows 0 to 5, just 0, 3 and 5 may remain.
    for (int row : {1, 2, 4}) {
      list->selectionModel()->select(list->model()->index(row, 0), QItemSelectionModel::Select);
    }
    QTest::mouseClick(deleteButton, Qt::LeftButton);
    QCOMPARE(Entries(dialog), (QStringList{before[0], before[3], before[5]}));
    QCOMPARE(list->model()->rowCount(), 3);
  }

  void CreateSdfWritesBothArchives() {
    FakePrompts prompts;
    // The extension is dropped and a digit added, so this answer leads to Game0.SDF and Game1.SDF.
    prompts.archiveNames << QStringLiteral("Game.sdf");
    MainDialog dialog(base_.path().toStdString(), prompts);
    // Town.map and a.txt go into the first archive and music.mpd into the second, so both get
    // written.
    Drop(dialog, {In("Maps"), In("Pack/Sub/music.mpd"), In("a.txt")});
    const QStringList before = Entries(dialog);
    ClickCreateSdf(dialog);
    QTRY_VERIFY(!dialog.busy());

    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages.front().caption, QStringLiteral("Success"));
    // The sizes are read from disk after the build, so the message must state what was really
    // written. One file is "1 file", not "1 files".
    QCOMPARE(prompts.messages.front().text, QStringLiteral("SDF(s) created.\n"
                                                           "Game0.SDF written: 2 files, %1 bytes\n"
                                                           "Game1.SDF written: 1 file, %2 bytes")
                                                .arg(QFileInfo(In("Game0.SDF")).size())
                                                .arg(QFileInfo(In("Game1.SDF")).size()));
    QCOMPARE(Entries(dialog), before);
    std::string error;
    auto first = sdf::ArchiveReader::Open(In("Game0.SDF").toStdString(), error);
    QVERIFY2(first, error.c_str());
    // Stored paths are in upper case with / between the parts, whatever the spelling on disk.
    QCOMPARE(first->entries().front().path, std::string("A.TXT"));
    QCOMPARE(first->entries().back().path, std::string("MAPS/TOWN.MAP"));
    auto second = sdf::ArchiveReader::Open(In("Game1.SDF").toStdString(), error);
    QVERIFY2(second, error.c_str());
    QCOMPARE(second->entries().back().path, std::string("PACK/SUB/MUSIC.MPD"));
  }

  // One line per archive: written, or not written because its class was empty, naming an
  // older file of its name that was left as it was.
  void EndMessageNamesEachArchive_data() {
    QTest::addColumn<QStringList>("items");
    QTest::addColumn<QStringList>("older");
    QTest::addColumn<QStringList>("lines");
    // Only music.mpd is listed and it belongs in the second archive, so the first isn't written
    // and the L0.SDF already there has to be mentioned. In these lines # stands for a byte count.
    QTest::newRow("stored only, older first archive")
        << QStringList{"Pack/Sub/music.mpd"} << QStringList{"L0.SDF"}
        << QStringList{"SDF(s) created.",
                       "L0.SDF not written: no file but .MPD and .BNK files listed; the older "
                       "L0.SDF was left as it was",
                       "L1.SDF written: 1 file, # bytes"};
    QTest::newRow("compressed only, nothing older")
        << QStringList{"a.txt"} << QStringList{}
        << QStringList{"SDF(s) created.", "L0.SDF written: 1 file, # bytes",
                       "L1.SDF not written: no .MPD or .BNK file listed"};
    QTest::newRow("compressed only, older second archive")
        << QStringList{"a.txt", "Maps"} << QStringList{"L1.SDF"}
        << QStringList{"SDF(s) created.", "L0.SDF written: 2 files, # bytes",
                       "L1.SDF not written: no .MPD or .BNK file listed; the older L1.SDF was "
                       "left as it was"};
  }

  void EndMessageNamesEachArchive() {
    QFETCH(QStringList, items);
    QFETCH(QStringList, older);
    QFETCH(QStringList, lines);
    // This text is no archive, which does no harm here: each row puts it only under a name that
    // its build doesn't write.
    for (const QString& name : older) WriteFile(In(name), "older");
    FakePrompts prompts;
    prompts.archiveNames << QStringLiteral("L");
    MainDialog dialog(base_.path().toStdString(), prompts);
    QStringList paths;
    for (const QString& item : items) paths << In(item);
    Drop(dialog, paths);
    ClickCreateSdf(dialog);
    QTRY_VERIFY(!dialog.busy());
    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages.front().caption, QStringLiteral("Success"));
    QStringList shown = prompts.messages.front().text.split('\n');
    // Byte counts aren't fixed in the rows, so one at the end of a line becomes #. The text is
    // split first because $ has to match at the end of each line.
    shown.replaceInStrings(QRegularExpression(", \\d+ bytes$"), ", # bytes");
    QCOMPARE(shown, lines);
    for (const QString& name : older) QCOMPARE(Read(In(name)), QByteArray("older"));
  }

  void EmptyListWritesNothing() {
    FakePrompts prompts;
    // Queued only to show that it isn't taken: the empty list has to be noticed before the name is
    // asked for.
    prompts.archiveNames << QStringLiteral("E");
    MainDialog dialog(base_.path().toStdString(), prompts);
    ClickCreateSdf(dialog);
    QTRY_VERIFY(!dialog.busy());
    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages.front().text, QStringLiteral("No files in the list."));
    QCOMPARE(prompts.archiveNames.size(), 1);  // no name was asked for
    // Looks in the base directory alone, where the archives would go. The filter ignores case, but
    // Pack/pack.sdf lies one level down and so isn't found.
    QCOMPARE(QDir(base_.path()).entryList({"*.SDF"}, QDir::Files), QStringList());
  }

  void CreateSdfCancelledWritesNothing() {
    FakePrompts prompts;
    prompts.archiveNames << std::nullopt;
    MainDialog dialog(base_.path().toStdString(), prompts);
    Drop(dialog, {In("a.txt")});
    ClickCreateSdf(dialog);
    // Checked without waiting, because a cancelled name question must not start a build at all.
    QVERIFY(!dialog.busy());
    QVERIFY(prompts.messages.isEmpty());
    // The name that would come out if the missing answer were taken as an empty one.
    QVERIFY(!QFile::exists(In("0.SDF")));
    QCOMPARE(QDir(base_.path()).entryList({"*.SDF"}, QDir::Files), QStringList());
  }

  void CreateSdfFailureShowsTheProblems() {
    QDir().mkpath(In("Bad0.SDF"));  // a directory where the archive should go
    FakePrompts prompts;
    prompts.archiveNames << QStringLiteral("Bad");
    MainDialog dialog(base_.path().toStdString(), prompts);
    Drop(dialog, {In("a.txt")});
    ClickCreateSdf(dialog);
    QTRY_VERIFY(!dialog.busy());
    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages.front().caption, QStringLiteral("Error"));
    // The message must give the full path of the target that couldn't be written.
    QVERIFY2(prompts.messages.front().text.contains(In("Bad0.SDF")),
             qPrintable(prompts.messages.front().text));
    QCOMPARE(Entries(dialog), QStringList{"a.txt"});  // the list stays as it was
  }

  // From the click on, the window takes no command until the closing message is gone: clicks,
  // keys and a drop aimed at it do nothing, and the progress window is up at once.
  void InputIsBlockedDuringABuild() {
    FakePrompts prompts;
    // The first name serves the build; the second must still be queued at the end, which shows
    // that no other build was begun.
    prompts.archiveNames << QStringLiteral("Slow") << QStringLiteral("Second");
    MainDialog dialog(base_.path().toStdString(), prompts);
    BuildGate gate;
    dialog.SetBuildInputHook(gate.Hook());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    Drop(dialog, {In("a.txt"), In("Maps")});
    const QStringList before = Entries(dialog);
    ClickCreateSdf(dialog);
    QVERIFY(dialog.busy());
    QVERIFY(Progress(dialog) && Progress(dialog)->isVisible());
    // Waits until the worker stands in the hook, so that all the input below falls in the middle
    // of the build.
    QTRY_VERIFY(gate.entered > 0);

    // Gives a click that got through something to add; were it to happen, both the queue and the
    // list would change.
    prompts.filesToAdd << QStringList{In("Sfx/boom.wav")};
    auto* list = dialog.findChild<FileListBox*>("fileListBox");
    // Selected through the model, since the window takes no input now. Without a selection, Delete
    // files would do nothing anyway and the check would be empty.
    list->selectionModel()->select(list->model()->index(0, 0), QItemSelectionModel::Select);
    for (const char* button : {"createSdfButton", "addFilesButton", "deleteFilesButton"}) {
      QTest::mouseClick(dialog.findChild<QPushButton*>(button), Qt::LeftButton);
    }
    QTest::keyClick(dialog.findChild<QPushButton*>("createSdfButton"), Qt::Key_Space);
    QTest::keyClick(list, Qt::Key_Delete);
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QVERIFY(!SendDrop(dialog, {In("Sfx")}));
    // Enter in the progress window (a second press after the name prompt's) does not cancel.
    QTest::keyClick(Progress(dialog), Qt::Key_Return);
    // Delivers whatever the input above may have queued, so that a late effect shows up in the
    // checks below.
    QCoreApplication::processEvents();

    QVERIFY(dialog.isVisible());
    QVERIFY(dialog.busy());
    QCOMPARE(prompts.archiveNames.size(), 1);  // no second build asked for a name
    QCOMPARE(prompts.filesToAdd.size(), 1);    // no file dialog
    QVERIFY(prompts.messages.isEmpty());
    QCOMPARE(Entries(dialog), before);

    gate.Open();
    QTRY_VERIFY(!dialog.busy());
    QCOMPARE(prompts.messages.size(), 1);
    QVERIFY(prompts.messages.front().text.startsWith("SDF(s) created."));
    // Whether the progress window is gone or merely hidden by now makes no difference.
    QVERIFY(!Progress(dialog) || !Progress(dialog)->isVisible());
    QVERIFY(dialog.isVisible());
  }

  // Cancel, Escape in the progress window and the main window's close box each stop the
  // build: both older archives stay byte for byte, no temporary file is left, and the message
  // says so. The close box then ends the program.
  void CancelLeavesOlderArchives_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("cancel button") << "cancel";
    QTest::newRow("escape") << "escape";
    QTest::newRow("progress window's close box") << "close progress";
    QTest::newRow("close box") << "close";
  }

  void CancelLeavesOlderArchives() {
    QFETCH(QString, how);
    // Empty: a build replaces only an archive or an empty file.
    WriteFile(In("Old0.SDF"), "");
    WriteFile(In("Old1.SDF"), "");
    // Taken after the old archives are written and before the build. Hidden entries are included,
    // so a temporary file left in this directory shows whatever its name.
    const QStringList filesBefore = QDir(base_.path()).entryList(QDir::AllEntries | QDir::Hidden);
    FakePrompts prompts;
    prompts.archiveNames << QStringLiteral("Old");
    MainDialog dialog(base_.path().toStdString(), prompts);
    BuildGate gate;
    dialog.SetBuildInputHook(gate.Hook());
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // Pack brings in music.mpd for the second archive and a.txt goes to the first, so without the
    // cancel both old files would be replaced.
    Drop(dialog, {In("a.txt"), In("Pack")});
    ClickCreateSdf(dialog);
    // The gate is never opened in this test: the worker can leave the hook only through its cancel
    // flag. If one of the ways below failed to set it, the wait for busy() would time out.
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
    QTRY_VERIFY(!dialog.busy());
    QCOMPARE(prompts.messages.size(), 1);
    QCOMPARE(prompts.messages.front().text,
             QStringLiteral("The build was cancelled; nothing was replaced."));
    QCOMPARE(Read(In("Old0.SDF")), QByteArray());
    QCOMPARE(Read(In("Old1.SDF")), QByteArray());
    QCOMPARE(QDir(base_.path()).entryList(QDir::AllEntries | QDir::Hidden), filesBefore);
    // Closing the main window also ends the program once the message is gone; after the other
    // three ways the window must still be open.
    QCOMPARE(dialog.isVisible(), how != "close");
  }

  // The bar follows the bytes of one large file, not the count of files done.
  void ProgressRisesWithinOneLargeFile() {
    QByteArray big;
    // Appends 0, 7919, 15838 and so on, each with a space, until there are at least 5 MiB
    // (5,242,880 bytes), so that reading the file takes several hook calls.
    for (qint64 i = 0; big.size() < 5 * (1 << 20); ++i) big += QByteArray::number(i * 7919) + ' ';
    WriteFile(In("Big/large.bin"), big);
    FakePrompts prompts;
    prompts.archiveNames << QStringLiteral("Big");
    MainDialog dialog(base_.path().toStdString(), prompts);
    BuildGate gate;
    dialog.SetBuildInputHook(gate.Hook());
    Drop(dialog, {In("Big/large.bin")});
    ClickCreateSdf(dialog);
    auto* bar = Progress(dialog)->findChild<QProgressBar*>();
    auto* file = Progress(dialog)->findChild<QLabel*>("fileLabel");
    QList<int> values;
    // Each step lets one more chunk through and waits until the polling window shows it.
    for (int step = 1; dialog.busy() && step < 20; ++step) {
      // At step 1 the first hook call is waiting. Once released is 1 it passes, and step 2 waits
      // for entered to reach 2. The other way out is that the last chunk was let through and the
      // build ended.
      QTRY_VERIFY(gate.entered == step || !dialog.busy());
      if (!dialog.busy()) break;
      // The first step has no earlier value to compare with, and last() needs a list that isn't
      // empty. The bar is polled because it catches up with the worker a little later.
      if (step > 1) QTRY_VERIFY(bar->value() > values.last());
      values << bar->value();
      QTRY_COMPARE(file->text(), QStringLiteral("Big/large.bin"));
      gate.released = step;
    }
    // The loop lets at most 19 calls through. A build that needed more would stay held at the gate
    // and fail here.
    QTRY_VERIFY(!dialog.busy());
    // Every value is higher than the one before, so four of them show the bar moving inside the
    // only file; a count of finished files couldn't do that.
    QVERIFY2(values.size() >= 4, qPrintable(QString::number(values.size())));
    QCOMPARE(prompts.messages.front().caption, QStringLiteral("Success"));
  }
};

// Supplies main() with the application object that widgets need. The .moc include after it has to
// stay, because the class with Q_OBJECT is defined in this source file.
QTEST_MAIN(MainDialogTest)
#include "main_dialog_test.moc"
