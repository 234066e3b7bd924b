#include "workspace/WorkspaceRig.h"

#include "platform/CloudMirrorRecord.h"
#include "platform/ProcessList.h"
#include "platform/WindowList.h"
#include "meetings/MeetingDetectionService.h"
#include "store/Folder.h"
#include "store/Tag.h"
#include "support/TestSupport.h"
#include "ui/common/ThemeManager.h"
#include "ui/notes_list/FilterAndSortState.h"
#include "ui/notes_list/NotesListAlerts.h"
#include "ui/notes_list/NotesListModel.h"
#include "ui/notes_list/NotesListView.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QToolButton>

using namespace pendra;
using namespace pendra::test;

namespace {
// Noon today, local time: notes are dated against it.
QDateTime noon()
{
    return QDateTime(QDate::currentDate(), QTime(12, 0));
}
} // namespace

class NotesListViewTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_home;
    QNetworkAccessManager m_session;
    std::unique_ptr<SharedPersistenceController> m_store;
    std::unique_ptr<SharedAuthManager> m_auth;
    std::unique_ptr<RecorderRig> m_rig;
    ManualClock m_clock { 1000 };
    std::unique_ptr<NotesListViewModel> m_model;
    std::unique_ptr<NotesListView> m_view;
    int m_generation = 0;

    ManagedObjectContext* context() const { return m_store->viewContext(); }

    Note* addNote(const QString& title, double hoursAgo, const QStringList& tags = {})
    {
        auto* note = context()->insert<Note>();
        note->setTitle(title);
        note->setTranscription(QStringLiteral("Transcript of %1").arg(title));
        note->setTimestamp(noon().addSecs(qint64(-hoursAgo * 3600)));
        note->setNoteType(QStringLiteral("transcription"));
        for (const QString& name : tags) {
            auto* tag = context()->insert<Tag>();
            tag->setName(name);
            note->addTagsObject(tag);
        }
        return note;
    }

    // Four notes: two today, one yesterday, one five days ago.
    void seed()
    {
        addNote(QStringLiteral("Standup"), 1, { QStringLiteral("work") });
        addNote(QStringLiteral("Lunch <b>plan</b>"), 3);
        addNote(QStringLiteral("Retro"), 24, { QStringLiteral("work") });
        addNote(QStringLiteral("Old idea"), 120);
        QVERIFY(m_model->saveContext());
        m_view->model()->refreshNow();
    }

    QListView* list() const { return m_view->findChild<QListView*>(QStringLiteral("notesList")); }

    QWidget* shownContent() const
    {
        return m_view->findChild<QStackedWidget*>(QStringLiteral("notesListContent"))->currentWidget();
    }

    QRect rowRect(const QString& id) const
    {
        const int row = m_view->model()->rowForIdentifier(id);
        return row < 0 ? QRect() : list()->visualRect(m_view->model()->index(row));
    }

    void click(const QString& id, Qt::KeyboardModifiers modifiers = {})
    {
        const QRect rect = rowRect(id);
        QVERIFY2(rect.isValid(), qPrintable(id));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, modifiers, rect.center());
    }

    QStringList selectedTitles() const
    {
        QStringList titles;
        for (Note* note : m_view->existingSelectedNotes())
            titles.append(*note->title());
        return titles;
    }

    QStringList shownTitles() const
    {
        QStringList titles;
        for (Note* note : m_view->model()->filteredNotes())
            titles.append(note->titleOrUntitled());
        return titles;
    }

    // Titles of the notes the cloud mirror folder still holds (tombstones left out).
    QStringList mirroredTitles() const
    {
        QStringList titles;
        const QDir dir(m_home.filePath(QStringLiteral("mirror-%1/CD_Note").arg(m_generation)));
        for (const QString& name : dir.entryList({ QStringLiteral("*.json") }, QDir::Files)) {
            QFile file(dir.filePath(name));
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const auto record
                = CloudMirrorRecord::fromJson(file.readAll(), QStringLiteral("CD_Note"), name.chopped(5), nullptr);
            if (record && !record->isDeleted)
                titles.append(record->fields.value(QStringLiteral("CD_title")).toString());
        }
        titles.sort();
        return titles;
    }

    int storedNotes() const { return int(context()->count(Note::fetchRequest())); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_home.isValid());
        isolateUserData(m_home);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }

    void init()
    {
        ++m_generation;
        const QString mirror = m_home.filePath(QStringLiteral("mirror-%1").arg(m_generation));
        QVERIFY(QDir().mkpath(mirror));
        qputenv("PENDRA_CLOUD_MIRROR_DIR", mirror.toLocal8Bit());
        m_store = startController(m_home.filePath(QStringLiteral("store-%1").arg(m_generation)));
        m_auth = std::make_unique<SharedAuthManager>();
        m_auth->setUserName(QStringLiteral("ada"));
        m_rig = std::make_unique<RecorderRig>(&m_session, QStringLiteral("tok"));
        m_model = std::make_unique<NotesListViewModel>(
            context(), m_rig->recorder.get(), m_store.get(), m_auth.get(), nullptr, nullptr,
            [this] {
                return std::make_unique<MeetingDetectionService>(MeetingDetectionService::Sources {
                    std::make_shared<ScriptedProcessList>(), std::make_shared<ScriptedWindowList>(), &m_clock });
            },
            &m_clock);
        m_view = std::make_unique<NotesListView>(m_model.get(), m_store.get());
        m_view->model()->setNowProvider([] { return noon(); });
        m_view->resize(1000, 640);
        m_view->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_view.get()));
        m_view->appear();
    }

    void cleanup()
    {
        m_view.reset();
        m_model.reset();
        m_rig.reset();
        m_auth.reset();
        m_store.reset();
    }

    void daySectionsAndRows()
    {
        seed();
        QCOMPARE(shownContent(), list());
        NotesListModel* model = m_view->model();
        QStringList rows;
        for (int i = 0; i < model->rowCount(); ++i) {
            const QModelIndex index = model->index(i);
            rows.append(index.data(NotesListModel::RowKindRole).toInt() == int(NotesListModel::RowKind::header)
                    ? index.data(NotesListModel::HeaderTitleRole).toString()
                    : index.data(NotesListModel::RowIdentifierRole).toString() + QLatin1Char(' ')
                        + index.data(Qt::DisplayRole).toString());
        }
        const QString older = QLocale().toString(noon().addDays(-5).date(), QStringLiteral("ddd, MMM d"));
        QCOMPARE(rows,
            (QStringList { "Today", "notesListNoteRow-0 Standup", "notesListNoteRow-1 Lunch <b>plan</b>", "Yesterday",
                "notesListNoteRow-2 Retro", older, "notesListNoteRow-3 Old idea" }));
        QCOMPARE(model->index(1).data(NotesListModel::TopPaddingRole).toInt(), 15);
        QCOMPARE(model->index(4).data(NotesListModel::TopPaddingRole).toInt(), 0);

        // Title order: one section without a header.
        m_view->filterState()->setSortOption(NotesSortOption::titleAZ);
        QTRY_COMPARE(model->rowCount(), 4);
        QCOMPARE(model->index(0).data(Qt::DisplayRole).toString(), QStringLiteral("Lunch <b>plan</b>"));

        // A note added elsewhere in the context shows up without any call to the list.
        m_view->filterState()->setSortOption(NotesSortOption::dateNewest);
        addNote(QStringLiteral("Fresh"), 0.5);
        QTRY_COMPARE(model->index(1).data(Qt::DisplayRole).toString(), QStringLiteral("Fresh"));
    }

    void selectionWithCtrlClick()
    {
        seed();
        click(QStringLiteral("notesListNoteRow-0"));
        QCOMPARE(selectedTitles(), QStringList { "Standup" });
        QCOMPARE(m_view->findChild<QWidget*>(QStringLiteral("noteDetailContainer"))->isVisible(), true);
        QCOMPARE(m_view->findChild<QLabel*>(QStringLiteral("noteDetailTitle"))->text(), QStringLiteral("Standup"));
        click(QStringLiteral("notesListNoteRow-2"), Qt::ControlModifier);
        QCOMPARE(selectedTitles(), (QStringList { "Standup", "Retro" }));
        click(QStringLiteral("notesListNoteRow-0"), Qt::ControlModifier);
        QCOMPARE(selectedTitles(), QStringList { "Retro" });
        click(QStringLiteral("notesListNoteRow-1"), Qt::ShiftModifier);
        QCOMPARE(selectedTitles(), QStringList { "Lunch <b>plan</b>" });
        // Title text from a note is never rendered as markup.
        QCOMPARE(m_view->findChild<QLabel*>(QStringLiteral("noteDetailTitle"))->textFormat(), Qt::PlainText);
        click(QStringLiteral("notesListNoteRow-1"));
        QVERIFY(selectedTitles().isEmpty());
        QVERIFY(m_view->findChild<QWidget*>(QStringLiteral("welcomeView"))->isVisible());

        click(QStringLiteral("notesListNoteRow-3"));
        const QRect last = rowRect(QStringLiteral("notesListNoteRow-3"));
        QTest::mouseClick(list()->viewport(), Qt::LeftButton, {}, QPoint(last.center().x(), last.bottom() + 40));
        QVERIFY(selectedTitles().isEmpty());
    }

    void deleteSelectedNotes_data()
    {
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QStringList>("left");
        QTest::newRow("delete") << true << QStringList { "Lunch <b>plan</b>", "Old idea" };
        QTest::newRow("cancel") << false << QStringList { "Standup", "Lunch <b>plan</b>", "Retro", "Old idea" };
    }

    void deleteSelectedNotes()
    {
        QFETCH(bool, confirm);
        QFETCH(QStringList, left);
        seed();
        QTRY_COMPARE(mirroredTitles(), (QStringList { "Lunch <b>plan</b>", "Old idea", "Retro", "Standup" }));
        auto* trash = m_view->findChild<QToolButton*>(QStringLiteral("notesListTrashButton"));
        QVERIFY(!trash->isEnabled());
        click(QStringLiteral("notesListNoteRow-0"));
        click(QStringLiteral("notesListNoteRow-2"), Qt::ControlModifier);
        QVERIFY(trash->isEnabled());

        QString title, text;
        QStringList buttons;
        Qt::TextFormat format = Qt::RichText;
        alerts::setNextAnswer([&](QMessageBox& box) -> QAbstractButton* {
            title = box.windowTitle();
            text = box.text();
            QAbstractButton* chosen = nullptr;
            for (QAbstractButton* button : box.buttons()) {
                buttons.append(button->text());
                if (box.buttonRole(button) == (confirm ? QMessageBox::DestructiveRole : QMessageBox::RejectRole))
                    chosen = button;
            }
            format = box.textFormat();
            return chosen;
        });
        QTest::mouseClick(trash, Qt::LeftButton);
        QCOMPARE(title, QStringLiteral("Delete Selected Notes?"));
        QCOMPARE(text, QStringLiteral("Are you sure you want to delete 2 notes? This action cannot be undone."));
        buttons.sort();
        QCOMPARE(buttons, (QStringList { "Cancel", "Delete 2 Notes" }));
        QCOMPARE(format, Qt::PlainText);
        QVERIFY(!m_model->showTrashDeleteConfirm());

        QTRY_COMPARE(storedNotes(), int(left.size()));
        QTRY_COMPARE(shownTitles(), left);
        QStringList mirrored = left;
        mirrored.sort();
        QTRY_COMPARE(mirroredTitles(), mirrored);
        QTRY_COMPARE(selectedTitles().size(), confirm ? 0 : 2);
    }

    // A selected note deleted by someone else is neither counted nor offered for deletion.
    void selectionOfVanishedNoteIsNotCounted()
    {
        seed();
        click(QStringLiteral("notesListNoteRow-0"));
        Note* gone = m_view->existingSelectedNotes().first();
        click(QStringLiteral("notesListNoteRow-1"), Qt::ControlModifier);
        context()->deleteObject(gone);
        QVERIFY(m_model->saveContext());
        QTRY_COMPARE(m_view->model()->notes().size(), 3);
        QString text;
        alerts::setNextAnswer([&](QMessageBox& box) -> QAbstractButton* {
            text = box.text();
            return nullptr;
        });
        QTest::mouseClick(m_view->findChild<QToolButton*>(QStringLiteral("notesListTrashButton")), Qt::LeftButton);
        QCOMPARE(text, QStringLiteral("Are you sure you want to delete 1 notes? This action cannot be undone."));
    }

    void emptyStates()
    {
        auto* noNotes = m_view->findChild<QWidget*>(QStringLiteral("notesListNoNotesYet"));
        QTRY_COMPARE(shownContent(), noNotes);
        seed();
        QCOMPARE(shownContent(), list());

        m_view->setSearchText(QStringLiteral("zzz"));
        QTRY_COMPARE(shownContent(), m_view->findChild<QWidget*>(QStringLiteral("notesListNoSearchResults")));
        QCOMPARE(m_view->findChild<QLabel*>(QStringLiteral("notesListNoSearchResultsTitle"))->text(),
            QStringLiteral("No Results for \"zzz\""));
        m_view->setSearchText(QStringLiteral("RETRO"));
        QTRY_COMPARE(m_view->model()->filteredNotes().size(), 1);
        QCOMPARE(shownContent(), list());
        m_view->setSearchText(QString());

        m_view->filterState()->toggleTag(QStringLiteral("nowhere"));
        auto* hiding = m_view->findChild<QWidget*>(QStringLiteral("notesListFiltersHidingNotes"));
        QTRY_COMPARE(shownContent(), hiding);
        QTest::mouseClick(
            hiding->findChild<QAbstractButton*>(QStringLiteral("notesListClearFiltersButton")), Qt::LeftButton);
        QTRY_COMPARE(shownContent(), list());
        QVERIFY(!m_view->filterState()->hasActiveFilters());

        Folder* empty = Folder::getOrCreate(QStringLiteral("Empty"), context());
        m_view->filterState()->setSelectedFolder(FolderSelection::folder(*empty->id()));
        QTRY_COMPARE(shownContent(), m_view->findChild<QWidget*>(QStringLiteral("notesListNoNotesInFolder")));
    }

    // The Delete key asks to delete the selection, except while the search field has the focus.
    void deleteKeySparesTheSearchField()
    {
        seed();
        click(QStringLiteral("notesListNoteRow-0"));
        auto* field = m_view->findChild<QWidget*>(QStringLiteral("notesListSearchField"));
        auto* editor = field->findChild<QLineEdit*>();
        editor->setFocus();
        QTRY_VERIFY(editor->hasFocus());
        QTest::keyClick(editor, Qt::Key_Delete);
        QVERIFY(!m_model->showTrashDeleteConfirm());

        bool asked = false;
        alerts::setNextAnswer([&](QMessageBox&) -> QAbstractButton* {
            asked = true;
            return nullptr;
        });
        list()->setFocus();
        QTRY_VERIFY(list()->hasFocus());
        QTest::keyClick(list(), Qt::Key_Delete);
        QVERIFY(asked);
    }

    // Pictures of the list for looking at, light and dark.
    void screenshots()
    {
        seed();
        click(QStringLiteral("notesListNoteRow-0"));
        click(QStringLiteral("notesListNoteRow-2"), Qt::ControlModifier);
        const QString dir = qEnvironmentVariable("PENDRA_SCREENSHOT_DIR", m_home.path());
        for (auto mode : { ThemeManager::AppearanceMode::light, ThemeManager::AppearanceMode::dark }) {
            ThemeManager::shared().setCurrentAppearanceMode(mode);
            const QImage image = m_view->grab().toImage();
            QVERIFY(!image.isNull());
            QVERIFY(image.save(QStringLiteral("%1/noteslist-%2.png").arg(dir, ThemeManager::rawName(mode))));
        }
        m_view->setSearchText(QStringLiteral("zzz"));
        QTRY_COMPARE(shownContent(), m_view->findChild<QWidget*>(QStringLiteral("notesListNoSearchResults")));
        QVERIFY(m_view->grab().save(QStringLiteral("%1/noteslist-noresults-dark.png").arg(dir)));
        ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light);
    }
};

QTEST_MAIN(NotesListViewTest)
#include "tst_noteslistview.moc"
