/*
 * Tests ToggleSwitch as a user and an assistive tool meet it: which keys and which spots of the
 * row turn it over, and what the accessibility interface reports. Before each test function and
 * data row, init builds a small page with a text field above the switch and waits until its window
 * is active, as keyboard focus depends on that. The field gives Tab a place to start from, and the
 * stretched row leaves an empty part that must not react.
 */
#include "ui/common/ToggleSwitch.h"

#include <QAccessible>
#include <QApplication>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

using namespace pendra;

class ToggleSwitchTest : public QObject {
    Q_OBJECT

private:
    // Owns the page and, through Qt's parent links, the field and the switch. The two raw pointers
    // below are valid only from init to cleanup.
    std::unique_ptr<QWidget> m_page;
    QLineEdit* m_field = nullptr;
    ToggleSwitch* m_switch = nullptr;

private slots:
    void init()
    {
        // A settings-like page: a field, then a switch stretched across the row.
        m_page = std::make_unique<QWidget>();
        auto* column = new QVBoxLayout(m_page.get());
        m_field = new QLineEdit(m_page.get());
        column->addWidget(m_field);
        m_switch = new ToggleSwitch(QStringLiteral("Show Tags"), m_page.get());
        column->addWidget(m_switch);
        m_page->resize(500, 120);
        m_page->show();
        QVERIFY(QTest::qWaitForWindowActive(m_page.get()));
    }

    void cleanup() { m_page.reset(); }

    void togglesFromKeyboardAndPointer_data()
    {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("toggles");
        QTest::newRow("Tab, then Space") << "space" << true;
        QTest::newRow("click on the track") << "track" << true;
        QTest::newRow("click on the label") << "label" << true;
        QTest::newRow("click on the empty rest of the row") << "row" << false;
        QTest::newRow("Return is not a toggle") << "return" << false;
        QTest::newRow("disabled") << "disabled" << false;
    }

    void togglesFromKeyboardAndPointer()
    {
        QFETCH(QString, how);
        QFETCH(bool, toggles);
        QSignalSpy toggled(m_switch, &QAbstractButton::toggled);
        m_field->setFocus();
        QTRY_VERIFY(m_field->hasFocus());
        // Pointer positions are taken from the widget's left edge, so they assume a left-to-right
        // layout with the track first and the label after it.
        const int middle = m_switch->height() / 2;
        if (how == QLatin1String("space") || how == QLatin1String("return")) {
            QTest::keyClick(m_field, Qt::Key_Tab);
            QVERIFY(m_switch->hasFocus());
            QTest::keyClick(m_switch, how == QLatin1String("space") ? Qt::Key_Space : Qt::Key_Return);
        } else if (how == QLatin1String("track")) {
            QTest::mouseClick(m_switch, Qt::LeftButton, {}, QPoint(ToggleSwitch::kTrackWidth / 2, middle));
        } else if (how == QLatin1String("label")) {
            // The size hint ends where the label does, so 6 px before that end still hits the
            // label even though the widget is stretched much wider.
            QTest::mouseClick(m_switch, Qt::LeftButton, {}, QPoint(m_switch->sizeHint().width() - 6, middle));
        } else if (how == QLatin1String("row")) {
            // Makes sure an empty part exists before clicking it; otherwise the click could land
            // on the label.
            QVERIFY(m_switch->width() > m_switch->sizeHint().width() + 40);
            QTest::mouseClick(m_switch, Qt::LeftButton, {}, QPoint(m_switch->width() - 10, middle));
        } else {
            // The same spot that toggles in the "track" row, so only the disabled state can make
            // the difference.
            m_switch->setEnabled(false);
            QTest::mouseClick(m_switch, Qt::LeftButton, {}, QPoint(ToggleSwitch::kTrackWidth / 2, middle));
        }
        QCOMPARE(m_switch->isChecked(), toggles);
        QCOMPARE(toggled.size(), toggles ? 1 : 0);
    }

    // Assistive tools see a named check box whose state follows the switch.
    void accessibleAsCheckBox()
    {
        QAccessibleInterface* face = QAccessible::queryAccessibleInterface(m_switch);
        QVERIFY(face);
        QCOMPARE(face->role(), QAccessible::CheckBox);
        QCOMPARE(face->text(QAccessible::Name), QStringLiteral("Show Tags"));
        QVERIFY(face->state().checkable);
        QVERIFY(face->state().focusable);
        QVERIFY(!face->state().checked);
        QTest::mouseClick(m_switch, Qt::LeftButton, {}, QPoint(ToggleSwitch::kTrackWidth / 2, m_switch->height() / 2));
        QVERIFY(face->state().checked);
        // Set from code this time, so the reported state has to follow the switch itself and not
        // just clicks.
        m_switch->setChecked(false);
        QVERIFY(!face->state().checked);
    }
};

QTEST_MAIN(ToggleSwitchTest)
#include "tst_toggleswitch.moc"
