/*
 * Checks which widget acts on Return or Enter in a dialog when ReturnPressesFocusedButton filters
 * the application's events. The filter is installed once, and each test or data row then gets a
 * new sheet with one widget of every kind under test, found again by object name. Signals from
 * those widgets append to one list of strings, so a test compares the whole list and thereby
 * notices a second press or a press of the wrong button. The text of both editors is compared as
 * well, since a line break leaves no entry in the list.
 */
#include "ui/common/NewNoteMenuButton.h"
#include "ui/common/ReturnPressesFocusedButton.h"
#include "ui/common/ThemedTextEditor.h"
#include "ui/common/ThemedTextField.h"
#include "ui/common/ToggleSwitch.h"

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

using namespace pendra;

// A sheet as the app builds them: a default Done, buttons that are not the default, a switch, and the
// text widgets that keep Return for themselves. What each key did is written down in the order it happened.
class ReturnKeyTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QDialog> m_sheet;
    // Emptied in init() before the sheet is built, so entries do not carry over between rows.
    QStringList m_happened;

    // Listens to clicked and not to pressed, so an entry means a completed press. The name is read
    // when the click happens.
    void record(QAbstractButton* button)
    {
        connect(button, &QAbstractButton::clicked, this,
            [this, button] { m_happened.append(QStringLiteral("pressed ") + button->objectName()); });
    }
    // Needs the sheet's layout to exist already. Adding the widget to it makes the sheet its
    // parent, so the sheet deletes it in cleanup().
    template <typename Widget> Widget* add(Widget* widget, const QString& name)
    {
        widget->setObjectName(name);
        m_sheet->layout()->addWidget(widget);
        return widget;
    }

private slots:
    // A filter on the application object sees each event before the widget it is meant for. The
    // application is also the filter's parent and so owns it.
    void initTestCase() { qApp->installEventFilter(new ReturnPressesFocusedButton(qApp)); }

    void init()
    {
        m_happened.clear();
        m_sheet = std::make_unique<QDialog>();
        new QVBoxLayout(m_sheet.get());
        auto* done = add(new QPushButton(QStringLiteral("Done")), QStringLiteral("done"));
        // This is the button a dialog presses on Return by itself, which makes it the one that
        // would show up wrongly in the list.
        done->setDefault(true);
        record(done);
        auto* create = add(new QPushButton(QStringLiteral("Create")), QStringLiteral("create"));
        // An auto-default button in a dialog becomes the default while it has focus, and Return
        // would press it without any help from the filter. With this off, Done remains the default
        // and the filter has to do the work.
        create->setAutoDefault(false);
        record(create);
        auto* cancel = add(new QPushButton(QStringLiteral("Cancel")), QStringLiteral("cancel"));
        cancel->setFlat(true);
        cancel->setAutoDefault(false);
        record(cancel);
        record(add(new QToolButton, QStringLiteral("tool")));
        record(add(new NewNoteMenuButton(new QLabel(QStringLiteral("Record")), true), QStringLiteral("painted")));
        auto* toggle = add(new ToggleSwitch(QStringLiteral("Show Tags")), QStringLiteral("switch"));
        // The switch reports toggled, so a Return that flipped it would add an entry beside
        // "pressed done" and fail the comparison.
        connect(toggle, &QAbstractButton::toggled, this, [this] { m_happened.append(QStringLiteral("toggled")); });
        add(new QLineEdit, QStringLiteral("line"));
        auto* title = add(new ThemedTextField, QStringLiteral("title"));
        title->setOnCommit([this] { m_happened.append(QStringLiteral("committed title")); });
        add(new QPlainTextEdit(QStringLiteral("ab")), QStringLiteral("plain"));
        add(new ThemedTextEditor, QStringLiteral("editor"))->setText(QStringLiteral("ab"));
        m_sheet->show();
        // A widget has keyboard focus just while its window is active, so the tests cannot start
        // earlier.
        QVERIFY(QTest::qWaitForWindowActive(m_sheet.get()));
    }

    void cleanup() { m_sheet.reset(); }

    // Return or Enter presses the focused button once, whatever its kind, and never the sheet's default
    // button besides; a held key presses it once. The default button still takes Return from a switch
    // and a one-line field; the title field commits once; the editors break the line.
    void returnGoesToTheFocusedWidget_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("held");
        QTest::addColumn<QStringList>("happened");
        QTest::addColumn<bool>("breaksLine");
        const int ret = Qt::Key_Return;
        const int enter = Qt::Key_Enter;
        QTest::newRow("default button") << "done" << ret << false << QStringList { "pressed done" } << false;
        QTest::newRow("other push button") << "create" << ret << false << QStringList { "pressed create" } << false;
        QTest::newRow("flat push button, keypad Enter")
            << "cancel" << enter << false << QStringList { "pressed cancel" } << false;
        QTest::newRow("tool button") << "tool" << ret << false << QStringList { "pressed tool" } << false;
        QTest::newRow("painted button") << "painted" << ret << false << QStringList { "pressed painted" } << false;
        QTest::newRow("held on a button") << "create" << ret << true << QStringList { "pressed create" } << false;
        QTest::newRow("switch") << "switch" << ret << false << QStringList { "pressed done" } << false;
        QTest::newRow("one-line field") << "line" << ret << false << QStringList { "pressed done" } << false;
        QTest::newRow("title field") << "title" << ret << false << QStringList { "committed title" } << false;
        QTest::newRow("plain text editor") << "plain" << ret << false << QStringList {} << true;
        QTest::newRow("themed editor") << "editor" << enter << false << QStringList {} << true;
    }
    void returnGoesToTheFocusedWidget()
    {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(bool, held);
        QFETCH(QStringList, happened);
        QFETCH(bool, breaksLine);
        auto* target = m_sheet->findChild<QWidget*>(focus);
        // The title field is a wrapper: the widget that takes the focus and the keys is the one
        // its editor() returns.
        QWidget* focused
            = qobject_cast<ThemedTextField*>(target) ? static_cast<ThemedTextField*>(target)->editor() : target;
        focused->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(focused->hasFocus());
        // The cursor goes to the end so that a break turns "ab" into "ab\n" and not "\nab". The
        // two editor classes do not derive from each other, so each needs its own cast, and for
        // other widgets both casts give null.
        if (auto* plain = qobject_cast<QPlainTextEdit*>(focused))
            plain->moveCursor(QTextCursor::End);
        if (auto* rich = qobject_cast<QTextEdit*>(focused))
            rich->moveCursor(QTextCursor::End);
        // Enter on the keypad arrives with the keypad modifier set. It must still count as a plain
        // press, unlike Ctrl in the test below.
        const Qt::KeyboardModifiers modifiers = key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier;
        if (held) {
            // A held key sends one real press, then presses marked as repeats, then a single
            // release. Three presses have to end in one entry.
            for (bool repeat : { false, true, true }) {
                QKeyEvent press(QEvent::KeyPress, key, modifiers, QStringLiteral("\r"), repeat);
                QApplication::sendEvent(focused, &press);
            }
            QKeyEvent release(QEvent::KeyRelease, key, modifiers, QStringLiteral("\r"));
            QApplication::sendEvent(focused, &release);
        } else {
            QTest::keyClick(focused, Qt::Key(key), modifiers);
        }
        QCOMPARE(m_happened, happened);
        const QString plain = m_sheet->findChild<QPlainTextEdit*>(QStringLiteral("plain"))->toPlainText();
        const QString editor = m_sheet->findChild<ThemedTextEditor*>(QStringLiteral("editor"))->text();
        const QString broken = QStringLiteral("ab\n");
        // Both editors are checked in every row, so a break that lands in an editor without focus
        // is noticed too.
        QCOMPARE(plain, breaksLine && focus == QLatin1String("plain") ? broken : QStringLiteral("ab"));
        QCOMPARE(editor, breaksLine && focus == QLatin1String("editor") ? broken : QStringLiteral("ab"));
    }

    // Ctrl+Return is no press of a button.
    void returnWithAModifierPressesNothing()
    {
        auto* create = m_sheet->findChild<QPushButton*>(QStringLiteral("create"));
        create->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(create->hasFocus());
        QTest::keyClick(create, Qt::Key_Return, Qt::ControlModifier);
        // An empty list rules out both buttons: neither the focused Create nor the default Done
        // may react.
        QCOMPARE(m_happened, QStringList());
    }
};

QTEST_MAIN(ReturnKeyTest)
#include "tst_returnkey.moc"
