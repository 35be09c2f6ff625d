// The archive-name prompt: its controls, focus, Enter and Escape, and a fresh field each time.
#include "desktop/qt/name_dialog.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "desktop/qt/dialog_units.h"

using sdf::gui::DialogUnits;
using sdf::gui::NameDialog;

// Each private slot is a separate test that Qt Test finds through the meta-object and runs on a
// NameDialog of its own. The dialogs are opened with show(), not exec(), so control stays with the
// test: it sends key events, then reads result() and name() from the dialog, which still exists
// after closing. Widgets are found by object name or by their order among the children, so
// renaming or reordering them in the dialog breaks these tests.
class NameDialogTest : public QObject {
  Q_OBJECT

 private slots:
  void ControlsAndFocus() {
    NameDialog dialog;
    QCOMPARE(dialog.windowTitle(), QStringLiteral("SDF name"));
    // The buttons are told apart only by child order, so OK must come before Cancel. value() gives
    // a null pointer when the index is out of range, which the QVERIFY below turns into a failure
    // instead of a crash.
    auto* ok = dialog.findChildren<QPushButton*>().value(0);
    auto* cancel = dialog.findChildren<QPushButton*>().value(1);
    auto* edit = dialog.findChild<QLineEdit*>("nameEdit");
    QVERIFY(ok && cancel && edit);
    QCOMPARE(ok->text(), QStringLiteral("OK"));
    QCOMPARE(cancel->text(), QStringLiteral("Cancel"));
    QCOMPARE(ok->property("id").toInt(), 1);
    QCOMPARE(cancel->property("id").toInt(), 2);
    QCOMPARE(edit->property("id").toInt(), 1003);
    QCOMPARE(edit->text(), QString());
    QCOMPARE(ok->nextInFocusChain(), cancel);
    QCOMPARE(cancel->nextInFocusChain(), edit);
    const DialogUnits units(dialog.font());
    QCOMPARE(dialog.size(), units.Size(250, 58));  // the template's, and the help line
    // In dialog units the field spans 7 to 243 of the 250 wide, leaving 7 on both sides.
    QCOMPARE(edit->geometry(), units.Rect(7, 9, 236, 14));

    QVERIFY(ok->isDefault());

    // The focus starts in the field (a name typed at once must not be lost), OK stays the
    // default button.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QCOMPARE(QApplication::focusWidget(), edit);
  }

  void NameTypedAtOnceIsKept() {
    NameDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    // The keys go to whichever widget has the focus, not to the field by name, so the test fails
    // if the dialog opens with the focus elsewhere.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Level2"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.name(), QStringLiteral("Level2"));
  }

  void EnterAcceptsWithTheTypedName() {
    NameDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* edit = dialog.findChild<QLineEdit*>("nameEdit");
    edit->setFocus();
    QTest::keyClicks(edit, QStringLiteral("Level.sdf"));
    // The line edit passes Return on to the dialog, which clicks its default button.
    QTest::keyClick(edit, Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.name(), QStringLiteral("Level.sdf"));
  }

  void EnterAtOnceGivesAnEmptyName() {
    NameDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    // An empty name is still an accepted answer, distinct from cancelling. QString() compares
    // equal to any empty string, null or not.
    QCOMPARE(dialog.name(), QString());
  }

  // The name offered is selected, so typing replaces it; the help line follows the typing.
  void TheOfferedNameAndTheHelpLine() {
    sdf::ArchiveNameRequest request{
        "Level2", [](const std::string& typed) { return "Writes " + typed + "0.SDF in C:\\Data"; }};
    NameDialog dialog(nullptr, request);
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* edit = dialog.findChild<QLineEdit*>("nameEdit");
    auto* help = dialog.findChild<QLabel*>("nameHelp");
    QVERIFY(help);
    QCOMPARE(edit->text(), QStringLiteral("Level2"));
    QCOMPARE(help->text(), QStringLiteral("Writes Level20.SDF in C:\\Data"));
    QCOMPARE(help->geometry(), DialogUnits(dialog.font()).Rect(7, 44, 236, 10));
    // The first key replaces the selection; with the cursor merely at the end, the field would
    // read Level2Town.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Town"));
    QCOMPARE(help->text(), QStringLiteral("Writes Town0.SDF in C:\\Data"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(dialog.name(), QStringLiteral("Town"));
  }

  void EscapeCancels() {
    NameDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    QTest::keyClicks(dialog.findChild<QLineEdit*>("nameEdit"), QStringLiteral("x"));
    QTest::keyClick(&dialog, Qt::Key_Escape);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
  }
};

// Supplies main() with a QApplication. The .moc include has to follow the class, because Q_OBJECT
// is used in a .cpp file.
QTEST_MAIN(NameDialogTest)
#include "name_dialog_test.moc"
