#include "store/Folder.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "store/StoreError.h"
#include "ui/common/FolderChipView.h"
#include "ui/common/FolderSaving.h"
#include "ui/common/NewFolderInlineSheet.h"
#include "ui/common/TagView.h"
#include "support/ToolTipText.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace pendra;
using namespace pendra::test;

class ChipsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<PersistentContainer> m_container;
    ManagedObjectContext* m_context = nullptr;

    Note* addNote(Folder* folder = nullptr)
    {
        auto* note = m_context->insert<Note>();
        note->setTitle(QStringLiteral("A note"));
        note->setFolder(folder);
        m_context->save();
        return note;
    }

    static QStringList entries(QMenu* menu)
    {
        QStringList out;
        for (QAction* action : menu->actions())
            out.append(action->isSeparator() ? QStringLiteral("---") : action->text());
        return out;
    }

    static QAction* entry(QMenu* menu, const QString& text)
    {
        for (QAction* action : menu->actions())
            if (action->text() == text)
                return action;
        return nullptr;
    }

    int folderCount() { return int(Folder::fetchAllSorted(m_context).size()); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_container = std::make_unique<PersistentContainer>(QStringLiteral("PendraNotes"));
        m_container->persistentStoreDescriptions().first().url = m_dir.filePath(QStringLiteral("PendraNotes.sqlite"));
        m_container->persistentStoreDescriptions().first().shouldAddStoreAsynchronously = false;
        std::optional<StoreError> failure;
        m_container->loadPersistentStores(
            nullptr, [&](const PersistentStoreDescription&, const std::optional<StoreError>& e) { failure = e; });
        QVERIFY(!failure);
        m_context = m_container->viewContext();
    }

    void cleanup()
    {
        m_context->setWillCommitHook({});
        m_context->setAutomaticallyMergesChangesFromParent(false);
        m_context->rollback();
        for (Folder* folder : Folder::fetchAllSorted(m_context))
            m_context->deleteObject(folder);
        auto request = Note::fetchRequest();
        for (Note* note : m_context->fetch(request))
            m_context->deleteObject(note);
        m_context->save();
    }

    // The remove button exists only while editing, runs the given action, and does nothing without one.
    void tagChipRemoveButton()
    {
        int removed = 0;
        TagView chip(QStringLiteral("<i>design</i>"), false, [&] { ++removed; });
        chip.show();
        QCOMPARE(chip.nameLabel()->text(), QStringLiteral("<i>design</i>"));
        QCOMPARE(chip.nameLabel()->textFormat(), Qt::PlainText);
        QVERIFY(!chip.removeButton()->isVisible());

        chip.setEditing(true);
        QVERIFY(chip.removeButton()->isVisible());
        QVERIFY(chip.removeButton()->geometry().right() < chip.nameLabel()->geometry().left());
        QTest::mouseClick(chip.removeButton(), Qt::LeftButton);
        QCOMPARE(removed, 1);

        TagView inert(QStringLiteral("x"), true);
        inert.show();
        QTest::mouseClick(inert.removeButton(), Qt::LeftButton);
    }

    // A Hebrew tag ending in "?" reads right to left on its capsule: the mark stands at its left end and the
    // letters after it. Drawn left to right, the letters would stand where those of the same name without the
    // mark do, with the mark after them at the right, where a Hebrew reader begins.
    void tagChipDrawsARightToLeftNameInItsDirection()
    {
        QWidget host;
        auto* row = new QHBoxLayout(&host);
        auto* plain = new TagView(QStringLiteral("מחקר"), false, {}, &host);
        auto* marked = new TagView(QStringLiteral("מחקר?"), false, {}, &host);
        row->addWidget(plain);
        row->addWidget(marked);
        row->addStretch();
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Both capsules from their left edge to the end of the shorter name's letters, short of its padding.
        const QRect letters(0, 0, plain->nameLabel()->width() - 10, plain->nameLabel()->height());
        QVERIFY(plain->nameLabel()->grab(letters).toImage() != marked->nameLabel()->grab(letters).toImage());
    }

    // The menu offers what fits the note: remove only when filed, the folders with a mark on the
    // current one, "No folders yet" when there are none, and always "New Folder…".
    void chipMenu()
    {
        Note* note = addNote();
        int changes = 0;
        FolderChipView chip(m_context, note, [&] { ++changes; });
        QCOMPARE(chip.text(), QStringLiteral("No Folder"));
        chip.rebuildMenu();
        QCOMPARE(entries(chip.folderMenu()),
            (QStringList { QStringLiteral("No folders yet"), QStringLiteral("New Folder\u2026") }));
        QVERIFY(!chip.folderMenu()->actions().first()->isEnabled());

        Folder* work = Folder::getOrCreate(QStringLiteral("R&D"), m_context);
        Folder::getOrCreate(QStringLiteral("   "), m_context);
        m_context->save();
        chip.rebuildMenu();
        QCOMPARE(entries(chip.folderMenu()),
            (QStringList { QStringLiteral("Untitled Folder"), QStringLiteral("R&&D"), QStringLiteral("---"),
                QStringLiteral("New Folder\u2026") }));

        entry(chip.folderMenu(), QStringLiteral("R&&D"))->trigger();
        QCOMPARE(note->folder(), work);
        QCOMPARE(changes, 1);
        QCOMPARE(QAccessible::queryAccessibleInterface(&chip)->text(QAccessible::Name), QStringLiteral("R&D"));
        chip.rebuildMenu();
        QCOMPARE(entries(chip.folderMenu()).first(), QStringLiteral("Remove from \u201CR&&D\u201D"));
        QVERIFY(!entry(chip.folderMenu(), QStringLiteral("R&&D"))->icon().isNull());
        QVERIFY(entry(chip.folderMenu(), QStringLiteral("Untitled Folder"))->icon().isNull());

        // Choosing the current folder again still reports a change.
        entry(chip.folderMenu(), QStringLiteral("R&&D"))->trigger();
        QCOMPARE(changes, 2);
        chip.rebuildMenu();
        chip.folderMenu()->actions().first()->trigger();
        QVERIFY(!note->folder());
        QCOMPARE(changes, 3);
        QCOMPARE(chip.text(), QStringLiteral("No Folder"));
        QCOMPARE(folderCount(), 2);
    }

    void chipNamedWithAmpersand_data()
    {
        QTest::addColumn<QString>("folder");
        QTest::addColumn<Qt::Key>("key");
        QTest::newRow("one") << QStringLiteral("R&D") << Qt::Key_D;
        QTest::newRow("two in a row") << QStringLiteral("Q&&A") << Qt::Key_A;
        QTest::newRow("first and last") << QStringLiteral("&Ops&") << Qt::Key_O;
    }

    // A folder's "&" is part of its name, not a key: the chip is drawn as wide as the name as typed, a
    // screen reader hears that name, and Alt with the letter after it leaves the chip alone (it would open
    // the folder menu from anywhere in the window).
    void chipNamedWithAmpersand()
    {
        QFETCH(QString, folder);
        QFETCH(Qt::Key, key);
        Note* filed = addNote(Folder::getOrCreate(folder, m_context));
        Note* other = addNote(Folder::getOrCreate(QStringLiteral("x").repeated(folder.size()), m_context));
        QWidget host;
        auto* row = new QHBoxLayout(&host);
        auto* chip = new FolderChipView(m_context, filed, {}, &host);
        auto* same = new FolderChipView(m_context, other, {}, &host);
        row->addWidget(chip);
        row->addWidget(same);
        const QFontMetrics metrics(chip->font());
        QCOMPARE(chip->sizeHint().width() - same->sizeHint().width(),
            metrics.horizontalAdvance(folder) - metrics.horizontalAdvance(QStringLiteral("x").repeated(folder.size())));
        QCOMPARE(QAccessible::queryAccessibleInterface(chip)->text(QAccessible::Name), folder);
        host.show();
        QVERIFY(QTest::qWaitForWindowActive(&host));
        int opened = 0;
        connect(chip->folderMenu(), &QMenu::aboutToShow, &host, [&] {
            ++opened;
            // The menu runs a loop of its own until it closes.
            QTimer::singleShot(0, chip->folderMenu(), &QMenu::close);
        });
        QTest::keyClick(&host, key, Qt::AltModifier);
        QCOMPARE(opened, 0);
    }

    // A Hebrew name ending in "?" reads right to left from beside the icon: the mark stands at its left end
    // and the letters after it. Drawn left to right, the letters would stand where those of the same name
    // without the mark do, with the mark after them at the right, where a Hebrew reader begins.
    void chipDrawsARightToLeftNameInItsDirection()
    {
        QWidget host;
        auto* row = new QHBoxLayout(&host);
        auto* plain
            = new FolderChipView(m_context, addNote(Folder::getOrCreate(QStringLiteral("מחקר"), m_context)), {}, &host);
        auto* marked = new FolderChipView(
            m_context, addNote(Folder::getOrCreate(QStringLiteral("מחקר?"), m_context)), {}, &host);
        row->addWidget(plain);
        row->addWidget(marked);
        row->addStretch();
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        // Both chips from their left edge to the end of the shorter name's letters, short of its padding.
        const QRect letters(0, 0, plain->width() - 10, plain->height());
        QVERIFY(plain->grab(letters).toImage() != marked->grab(letters).toImage());
    }

    void chipNewFolder_data()
    {
        QTest::addColumn<QStringList>("existing");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("filedInto");
        QTest::addColumn<int>("foldersAfter");
        QTest::newRow("new folder, trimmed") << QStringList() << "  Work  "
                                             << "Work" << 1;
        QTest::newRow("same name in other letters is the same folder") << QStringList { "work" } << " Work "
                                                                       << "work" << 1;
    }

    // The form files the note into the named folder (made when new) and closes; the host's change
    // handler saves.
    void chipNewFolder()
    {
        QFETCH(QStringList, existing);
        QFETCH(QString, typed);
        QFETCH(QString, filedInto);
        QFETCH(int, foldersAfter);
        for (const QString& name : existing)
            Folder::getOrCreate(name, m_context);
        Note* note = addNote();
        QWidget host;
        auto* chip = new FolderChipView(
            m_context, note, [&] { saveFolderChanges(m_context, &host, "FolderChip"); }, &host);
        host.show();
        chip->presentNewFolder();
        QPointer<NewFolderInlineSheet> sheet = chip->createSheet();
        QVERIFY(sheet && sheet->isVisible());
        QVERIFY(!sheet->createButton()->isEnabled());
        QTest::keyClicks(sheet->nameField(), QStringLiteral("   "));
        QTest::keyClick(sheet->nameField(), Qt::Key_Return);
        QVERIFY(sheet->isVisible());
        QCOMPARE(note->folder(), nullptr);

        sheet->nameField()->clear();
        QTest::keyClicks(sheet->nameField(), typed);
        QCOMPARE(chip->newFolderName(), typed);
        QTest::keyClick(sheet->nameField(), Qt::Key_Return);
        QVERIFY(!chip->showingCreate());
        QTRY_VERIFY(!sheet);
        QVERIFY(note->folder());
        QCOMPARE(note->folder()->name(), filedInto);
        QCOMPARE(folderCount(), foldersAfter);
        QVERIFY(!m_context->hasChanges());
        QCOMPARE(note->folder()->sortOrder(), 0);
    }

    // The form is the window's, and the chip can go while it is open (another note shown, the note
    // deleted elsewhere): the form goes with it, filing nothing.
    void chipGoneClosesItsForm()
    {
        Note* note = addNote();
        QWidget host;
        auto* chip = new FolderChipView(m_context, note, {}, &host);
        host.show();
        chip->presentNewFolder();
        QPointer<NewFolderInlineSheet> sheet = chip->createSheet();
        QVERIFY(sheet && sheet->parent() == &host);
        QTest::keyClicks(sheet->nameField(), QStringLiteral("Work"));
        delete chip;
        QVERIFY(!sheet || !sheet->isVisible());
        QTRY_VERIFY(!sheet);
        QCOMPARE(folderCount(), 0);
        QVERIFY(!note->folder());
    }

    // Escape closes the form without creating; opening it again starts empty.
    void chipNewFolderCancelled()
    {
        Note* note = addNote();
        QWidget host;
        auto* chip = new FolderChipView(m_context, note, {}, &host);
        host.show();
        chip->presentNewFolder();
        QPointer<NewFolderInlineSheet> sheet = chip->createSheet();
        QTest::keyClicks(sheet->nameField(), QStringLiteral("Work"));
        QTest::keyClick(sheet->nameField(), Qt::Key_Escape);
        QVERIFY(!chip->showingCreate());
        QTRY_VERIFY(!sheet);
        QCOMPARE(folderCount(), 0);
        QVERIFY(!note->folder());

        chip->presentNewFolder();
        QCOMPARE(chip->createSheet()->nameField()->text(), QString());
        chip->createSheet()->reject();
    }

    // A folder name too long for the row is elided inside the row and named in full by the tooltip;
    // a name that fits shows whole, without one.
    void chipLongFolderNameGivesWay()
    {
        const QString longName = QStringLiteral("R&D_<b>review</b>_with_the_entire_leadership_team_").repeated(3);
        Folder* folder = Folder::getOrCreate(longName, m_context);
        Note* note = addNote(folder);
        QWidget host;
        host.setFixedWidth(320);
        auto* row = new QHBoxLayout(&host);
        auto* date = new QLabel(QStringLiteral("Dec 10, 2026"), &host);
        row->addWidget(date);
        auto* chip = new FolderChipView(m_context, note, {}, &host);
        row->addWidget(chip);
        row->addStretch();
        // The row asks for no more width than it has, so the screen around it never grows past its window.
        QVERIFY(row->minimumSize().width() <= host.width());
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(chip->width() < chip->sizeHint().width());
        QVERIFY(chip->geometry().right() < host.width());
        QVERIFY(chip->width() >= chip->minimumSizeHint().width());
        QCOMPARE(shownToolTip(chip->toolTip()), longName);
        // Its menu cuts the name short as well, rather than growing as wide as the screen, and the entries
        // name it in full as their tooltips.
        chip->rebuildMenu();
        QVERIFY(chip->folderMenu()->sizeHint().width() < 480);
        QVERIFY(chip->folderMenu()->toolTipsVisible());
        QCOMPARE(entries(chip->folderMenu()).size(), 5);
        QCOMPARE(shownToolTip(chip->folderMenu()->actions().at(0)->toolTip()), longName);
        QCOMPARE(shownToolTip(chip->folderMenu()->actions().at(2)->toolTip()), longName);

        note->setFolder(Folder::getOrCreate(QStringLiteral("R&D"), m_context));
        QTRY_COMPARE(chip->width(), chip->sizeHint().width());
        QCOMPARE(chip->toolTip(), QString());
    }

    // A hundred folders are one column that scrolls within the screen, not columns across the whole screen.
    void chipMenuOfManyFoldersIsOneColumn()
    {
        for (int i = 0; i < 100; ++i)
            Folder::getOrCreate(QStringLiteral("Folder %1").arg(i, 3, 10, QLatin1Char('0')), m_context);
        m_context->save();
        Note* note = addNote();
        FolderChipView chip(m_context, note, {});
        chip.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chip));
        QMenu* menu = chip.folderMenu();
        menu->popup(chip.mapToGlobal(QPoint(0, chip.height())));
        QVERIFY(QTest::qWaitForWindowExposed(menu));
        const QList<QAction*> actions = menu->actions();
        QCOMPARE(actions.size(), 102);
        for (QAction* action : actions)
            QCOMPARE(menu->actionGeometry(action).left(), menu->actionGeometry(actions.first()).left());
        QVERIFY(menu->height() <= menu->screen()->availableGeometry().height());
        menu->close();
    }

    void chipFollowsFolderRename_data()
    {
        QTest::addColumn<bool>("elsewhere");
        QTest::newRow("renamed in this context") << false;
        QTest::newRow("renamed by another context, merged") << true;
    }

    // Renaming the shown note's folder changes only the folder: the chip's text and tooltip still follow.
    void chipFollowsFolderRename()
    {
        QFETCH(bool, elsewhere);
        Folder* folder = Folder::getOrCreate(QStringLiteral("Work"), m_context);
        Note* note = addNote(folder);
        QWidget host;
        host.setFixedWidth(320);
        auto* row = new QHBoxLayout(&host);
        auto* chip = new FolderChipView(m_context, note, {}, &host);
        row->addWidget(chip);
        row->addStretch();
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QCOMPARE(chip->text(), QStringLiteral("Work"));

        const auto rename = [&](const QString& name) {
            if (!elsewhere) {
                folder->setName(name);
                m_context->save();
                return;
            }
            // As in the app, the view context takes in what other contexts save.
            m_context->setAutomaticallyMergesChangesFromParent(true);
            auto background = m_container->newBackgroundContext();
            background->performAndWait([&] {
                static_cast<Folder*>(background->existingObject(folder->objectID()))->setName(name);
                background->save();
            });
        };

        const QString longName = QStringLiteral("Quarterly_planning_with_the_entire_leadership_team_").repeated(3);
        rename(longName);
        QTRY_COMPARE(chip->text(), longName);
        QTRY_VERIFY(chip->width() < chip->sizeHint().width());
        QCOMPARE(shownToolTip(chip->toolTip()), longName);

        rename(QStringLiteral("Plans"));
        QTRY_COMPARE(chip->text(), QStringLiteral("Plans"));
        QTRY_COMPARE(chip->width(), chip->sizeHint().width());
        QCOMPARE(chip->toolTip(), QString());
    }

    // A failed save is shown and the move stays pending in the context for the next save.
    void chipSaveFailureIsShown()
    {
        Folder* work = Folder::getOrCreate(QStringLiteral("Work"), m_context);
        Note* note = addNote();
        QWidget host;
        auto* chip = new FolderChipView(
            m_context, note, [&] { saveFolderChanges(m_context, &host, "FolderChip"); }, &host);
        host.show();
        m_context->setWillCommitHook([](SQLite::Database&, const std::function<qint64(ManagedObject*)>&) {
            throw StoreError(StoreError::kDomain, StoreError::SaveFailed, QStringLiteral("disk full"));
        });
        chip->rebuildMenu();
        entry(chip->folderMenu(), QStringLiteral("Work"))->trigger();
        auto* alert = host.findChild<QMessageBox*>(QStringLiteral("folderSaveFailedAlert"));
        QVERIFY(alert && alert->isVisible());
        QVERIFY(alert->informativeText().contains(QStringLiteral("disk full")));
        QCOMPARE(note->folder(), work);
        QCOMPARE(chip->text(), QStringLiteral("Work"));
        QVERIFY(m_context->hasChanges());
        alert->accept();
    }
};

QTEST_MAIN(ChipsTest)
#include "tst_chips.moc"
