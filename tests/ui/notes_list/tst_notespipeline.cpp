#include "store/Folder.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "store/PersistentContainer.h"
#include "store/Tag.h"
#include "ui/notes_list/FilterAndSortState.h"
#include "ui/notes_list/NotesListPipeline.h"

#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace pendra;

namespace {

const QLocale kEnglish(QLocale::English, QLocale::UnitedStates);
// Noon of a Tuesday, local time.
const QDateTime kNow(QDate(2026, 3, 10), QTime(12, 0));

std::optional<QString> field(const QString& s)
{
    return s == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(s);
}

} // namespace

class NotesPipelineTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<PersistentContainer> m_container;
    ManagedObjectContext* m_context = nullptr;

    // A note described in one line: "title|transcription|tag,tag|hours before now". "<none>" leaves a
    // field absent; an empty hours field leaves the timestamp absent.
    Note* make(const QString& spec, Folder* folder = nullptr)
    {
        const QStringList parts = spec.split(QLatin1Char('|'));
        auto* note = m_context->insert<Note>();
        note->setTitle(field(parts.value(0, QStringLiteral("<none>"))));
        note->setTranscription(field(parts.value(1, QStringLiteral("<none>"))));
        const QString tags = parts.value(2);
        if (!tags.isEmpty()) {
            for (const QString& name : tags.split(QLatin1Char(','))) {
                auto* tag = m_context->insert<Tag>();
                tag->setName(name == QLatin1String("<none>") ? std::nullopt : std::optional<QString>(name));
                note->addTagsObject(tag);
            }
        }
        const QString hours = parts.value(3);
        if (!hours.isEmpty())
            note->setTimestamp(kNow.addSecs(qint64(-hours.toDouble() * 3600)));
        note->setFolder(folder);
        return note;
    }

    QList<Note*> makeAll(const QStringList& specs)
    {
        QList<Note*> notes;
        for (const QString& spec : specs)
            notes.append(make(spec));
        return notes;
    }

    static QStringList titles(const QList<Note*>& notes)
    {
        QStringList out;
        for (const Note* note : notes)
            out.append(note->title().value_or(QStringLiteral("<none>")));
        return out;
    }

    static NotesListPipeline pipeline(NotesListInputs inputs) { return NotesListPipeline(inputs, kNow, kEnglish); }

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

    void cleanup() { m_context->rollback(); }

    void search_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("found");
        QTest::newRow("blank query shows all") << " \n\t "
                                               << "<none>|<none>||1" << true;
        QTest::newRow("trimmed, case-insensitive transcript") << "  meeting  "
                                                              << "x|Weekly Meeting notes||1" << true;
        QTest::newRow("title") << "PLAN"
                               << "Sprint plan|<none>||1" << true;
        QTest::newRow("nothing to search") << "a"
                                           << "<none>|<none>||1" << false;
        QTest::newRow("query spans two tags") << "design, rev"
                                              << "x|<none>|review,design|1" << true;
        QTest::newRow("untitled is not a title") << "Untitled"
                                                 << "|<none>||1" << false;
        QTest::newRow("diacritics count") << "cafe"
                                          << "café|<none>||1" << false;
        QTest::newRow("non-ASCII case") << "ÉTÉ"
                                        << "x|un été chaud||1" << true;
        QTest::newRow("ß in capitals") << "STRASSE"
                                       << "x|in der Stra\u00dfe||1" << true;
        QTest::newRow("ß typed for ss") << "stra\u00dfe"
                                        << "Hauptstrasse 5|<none>||1" << true;
        QTest::newRow("capital ß typed for ss") << "STRA\u1e9eE"
                                                << "x|Hauptstrasse 5||1" << true;
        // Imported text may carry accents as combining marks: the same letters either way.
        QTest::newRow("composed query, decomposed text") << "CAF\u00c9"
                                                         << "x|le cafe\u0301 du coin||1" << true;
        QTest::newRow("decomposed query, composed text") << "cafe\u0301"
                                                         << "x|le caf\u00e9 du coin||1" << true;
        QTest::newRow("no match inside a decomposed letter") << "cafe"
                                                             << "x|le cafe\u0301 du coin||1" << false;
        QTest::newRow("plain match after a decomposed one") << "cafe"
                                                            << "x|cafe\u0301 or cafe||1" << true;
        QTest::newRow("decomposed title") << "caf\u00e9"
                                          << "cafe\u0301 talk|<none>||1" << true;
        // A transcript keeps each stretch the service heard as its own paragraph; the note shows them regrouped.
        QTest::newRow("phrase across a paragraph break") << "at the CAF\u00c9 tomorrow"
                                                         << "x|meet me at the\n\ncaf\u00e9 tomorrow||1" << true;
        QTest::newRow("pasted break as two spaces") << "the  cafe\u0301"
                                                    << "x|meet me at the\n\ncaf\u00e9 tomorrow||1" << true;
        QTest::newRow("words apart are no phrase") << "meet the"
                                                   << "x|meet me at the\n\ncaf\u00e9 tomorrow||1" << false;
        QTest::newRow("phrase ends inside a letter") << "the cafe"
                                                     << "x|at the\ncafe\u0301||1" << false;
    }

    void search()
    {
        QFETCH(QString, query);
        QFETCH(QString, note);
        QFETCH(bool, found);
        NotesListInputs inputs;
        inputs.searchText = query;
        QCOMPARE(pipeline(inputs).matchesSearch(*make(note)), found);
    }

    // Case follows the user's language: in Turkish İ is the capital of i and I that of ı; a plain I still finds i.
    void searchPairsCaseAsTheLanguageDoes_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("found");
        const QLocale turkish(QLocale::Turkish, QLocale::Turkey);
        QTest::newRow("tr dotted capital") << turkish << "istanbul"
                                           << "x|İSTANBUL toplantısı||1" << true;
        QTest::newRow("tr dotless capital") << turkish << "ılık"
                                            << "ILIK HAVA|<none>||1" << true;
        QTest::newRow("tr dotted query") << turkish << "İZMİR"
                                         << "x|izmir ofisi||1" << true;
        QTest::newRow("tr I typed for İ") << turkish << "IRMAK"
                                          << "x|irmak||1" << true;
        QTest::newRow("en I is i") << kEnglish << "IRMAK"
                                   << "x|irmak||1" << true;
    }

    void searchPairsCaseAsTheLanguageDoes()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, query);
        QFETCH(QString, note);
        QFETCH(bool, found);
        NotesListInputs inputs;
        inputs.searchText = query;
        QCOMPARE(NotesListPipeline(inputs, kNow, locale).matchesSearch(*make(note)), found);
    }

    void folderFilter()
    {
        auto* folder = m_context->insert<Folder>();
        folder->setId(QUuid::createUuid());
        auto* idless = m_context->insert<Folder>();
        Note* inFolder = make(QStringLiteral("in|||1"), folder);
        Note* unfiled = make(QStringLiteral("none|||1"));
        Note* inIdless = make(QStringLiteral("idless|||1"), idless);
        const QList<Note*> notes { inFolder, unfiled, inIdless };

        NotesListInputs inputs;
        QCOMPARE(pipeline(inputs).folderFilteredNotes(notes), notes);
        inputs.selectedFolder = FolderSelection::unfiled();
        QCOMPARE(pipeline(inputs).folderFilteredNotes(notes), QList<Note*> { unfiled });
        inputs.selectedFolder = FolderSelection::folder(*folder->id());
        QCOMPARE(pipeline(inputs).folderFilteredNotes(notes), QList<Note*> { inFolder });
        inputs.selectedFolder = FolderSelection::folder(QUuid());
        QVERIFY(pipeline(inputs).folderFilteredNotes(notes).isEmpty());
    }

    void tagFilter_data()
    {
        QTest::addColumn<QStringList>("selected");
        QTest::addColumn<bool>("all");
        QTest::addColumn<QString>("tags");
        QTest::addColumn<bool>("passes");
        QTest::newRow("nothing selected") << QStringList() << false << "" << true;
        QTest::newRow("all: superset") << QStringList { "a", "b" } << true << "a,b,c" << true;
        QTest::newRow("all: missing one") << QStringList { "a", "b" } << true << "a" << false;
        QTest::newRow("any: one shared") << QStringList { "a", "b" } << false << "a" << true;
        QTest::newRow("unnamed tag never matches") << QStringList { "a" } << false << "<none>" << false;
        QTest::newRow("case matters") << QStringList { "Work" } << false << "work" << false;
        QTest::newRow("canonically equal names") << QStringList { "cafe\u0301" } << false << "caf\u00e9" << true;
    }

    void tagFilter()
    {
        QFETCH(QStringList, selected);
        QFETCH(bool, all);
        QFETCH(QString, tags);
        QFETCH(bool, passes);
        NotesListInputs inputs;
        inputs.selectedTags = QSet<QString>(selected.begin(), selected.end());
        inputs.tagMatchMode = all ? TagMatchMode::all : TagMatchMode::any;
        QCOMPARE(pipeline(inputs).matchesTagFilter(*make(QStringLiteral("t|<none>|%1|1").arg(tags))), passes);
    }

    void sort_data()
    {
        QTest::addColumn<NotesSortOption>("option");
        QTest::addColumn<QStringList>("notes"); // store order
        QTest::addColumn<QStringList>("expected");
        const QStringList dated { "two|||2", "untimed|||", "one|||1", "three|||3" };
        QTest::newRow("newest: untimed first")
            << NotesSortOption::dateNewest << dated << QStringList { "untimed", "one", "two", "three" };
        QTest::newRow("oldest: untimed last")
            << NotesSortOption::dateOldest << dated << QStringList { "three", "two", "one", "untimed" };
        QTest::newRow("title A-Z, blank as Untitled Note, equal titles keep store order")
            << NotesSortOption::titleAZ << QStringList { "beta|||1", " |||2", "Notes|||3", "Alpha|||4", "notes|||5" }
            << QStringList { "Alpha", "beta", "Notes", "notes", " " };
        QTest::newRow("title Z-A") << NotesSortOption::titleZA
                                   << QStringList { "beta|||1", "Ärger|||2", "zeta|||3", "Alpha|||4" }
                                   << QStringList { "zeta", "beta", "Ärger", "Alpha" };
        QTest::newRow("most tags, then newest")
            << NotesSortOption::mostTags
            << QStringList { "two-old||a,b|5", "three||a,b,c|9", "two-new||a,b|1", "unnamed||<none>,<none>,a|0" }
            << QStringList { "three", "two-new", "two-old", "unnamed" };
    }

    void sort()
    {
        QFETCH(NotesSortOption, option);
        QFETCH(QStringList, notes);
        QFETCH(QStringList, expected);
        NotesListInputs inputs;
        inputs.sortOption = option;
        QCOMPARE(titles(pipeline(inputs).sortNotes(makeAll(notes))), expected);
    }

    // Titles compare without case in every locale, the C locale of a session without one included.
    void titleSortIgnoresCase_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<NotesSortOption>("option");
        QTest::addColumn<QStringList>("expected");
        const QStringList az { "Alpha", "alpha two", "ALPHA two", "Beta", "zeta" };
        const QStringList za { "zeta", "Beta", "alpha two", "ALPHA two", "Alpha" };
        for (const QLocale& locale : { kEnglish, QLocale::c() }) {
            QTest::addRow("%s A-Z", qPrintable(locale.name())) << locale << NotesSortOption::titleAZ << az;
            QTest::addRow("%s Z-A", qPrintable(locale.name())) << locale << NotesSortOption::titleZA << za;
        }
    }

    void titleSortIgnoresCase()
    {
        QFETCH(QLocale, locale);
        QFETCH(NotesSortOption, option);
        QFETCH(QStringList, expected);
        NotesListInputs inputs;
        inputs.sortOption = option;
        const NotesListPipeline pass(inputs, kNow, locale);
        const QList<Note*> notes = makeAll({ "alpha two|||1", "Beta|||2", "zeta|||3", "Alpha|||4", "ALPHA two|||5" });
        QCOMPARE(titles(pass.sortNotes(notes)), expected);
    }

    // Many notes without a timestamp sort as one time: every one of them lands in today's section at
    // the head of the list, in store order, whatever the wall clock does during the pass.
    void untimedNotesShareOneNow()
    {
        QStringList specs;
        for (int i = 0; i < 200; ++i)
            specs.append(i % 2 ? QStringLiteral("u%1|||").arg(i) : QStringLiteral("d%1|||%2").arg(i).arg(i));
        NotesListInputs inputs;
        const QDateTime justBeforeMidnight(QDate(2026, 3, 10), QTime(23, 59, 59, 999));
        const NotesListPipeline pass(inputs, justBeforeMidnight, kEnglish);
        const auto result = pass.run(makeAll(specs));
        QStringList untimed;
        for (int i = 1; i < 200; i += 2)
            untimed.append(QStringLiteral("u%1").arg(i));
        QCOMPARE(titles(result.filteredNotes.mid(0, 100)), untimed);
        QCOMPARE(pass.sectionHeaderTitle(result.noteSections.first().day), QStringLiteral("Today"));
        QCOMPARE(titles(result.noteSections.first().notes.mid(0, 100)), untimed);
    }

    void sections_data()
    {
        QTest::addColumn<NotesSortOption>("option");
        QTest::addColumn<QStringList>("expected"); // "header: titles"
        QTest::newRow("newest") << NotesSortOption::dateNewest
                                << QStringList { "Today: untimed a b", "Yesterday: c", "Sat, Mar 7: d e" };
        QTest::newRow("oldest") << NotesSortOption::dateOldest
                                << QStringList { "Sat, Mar 7: e d", "Yesterday: c", "Today: b a untimed" };
        QTest::newRow("title: one headerless section")
            << NotesSortOption::titleAZ << QStringList { ": a b c d e untimed" };
        QTest::newRow("tags: one headerless section")
            << NotesSortOption::mostTags << QStringList { ": untimed a b c d e" };
    }

    void sections()
    {
        QFETCH(NotesSortOption, option);
        QFETCH(QStringList, expected);
        NotesListInputs inputs;
        inputs.sortOption = option;
        const NotesListPipeline pass(inputs, kNow, kEnglish);
        const auto notes = makeAll({ "a|||1", "b|||2", "untimed|||", "c|||24", "d|||72", "e|||75" });
        QStringList got;
        for (const NoteSection& section : pass.run(notes).noteSections)
            got.append(pass.sectionHeaderTitle(section.day) + QStringLiteral(": ") + titles(section.notes).join(' '));
        QCOMPARE(got, expected);

        inputs.searchText = QStringLiteral("zzz");
        QVERIFY(NotesListPipeline(inputs, kNow, kEnglish).run(notes).noteSections.isEmpty());
    }

    // Notes every 20 minutes over the days around a clock change land in the section of their own local
    // day: the one before midnight in the earlier day, the one at midnight in the later, the hour that
    // repeats or is skipped in its day.
    void sectionsFollowLocalDaysAcrossClockChanges_data()
    {
        QTest::addColumn<QByteArray>("zone");
        QTest::addColumn<QDateTime>("change"); // UTC, near the change
        QTest::newRow("no change") << QByteArray("UTC") << QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC);
        QTest::newRow("spring forward at 02:00")
            << QByteArray("Europe/Berlin") << QDateTime(QDate(2026, 3, 29), QTime(1, 0), Qt::UTC);
        QTest::newRow("fall back at 03:00")
            << QByteArray("Europe/Berlin") << QDateTime(QDate(2026, 10, 25), QTime(1, 0), Qt::UTC);
        QTest::newRow("midnight skipped")
            << QByteArray("America/Sao_Paulo") << QDateTime(QDate(2018, 11, 4), QTime(3, 0), Qt::UTC);
        QTest::newRow("midnight repeated")
            << QByteArray("America/Sao_Paulo") << QDateTime(QDate(2019, 2, 17), QTime(2, 0), Qt::UTC);
        QTest::newRow("back to the day before at midnight")
            << QByteArray("Asia/Beirut") << QDateTime(QDate(2025, 10, 25), QTime(21, 0), Qt::UTC);
        QTest::newRow("half-hour change")
            << QByteArray("Australia/Lord_Howe") << QDateTime(QDate(2026, 4, 4), QTime(15, 0), Qt::UTC);
    }

    void sectionsFollowLocalDaysAcrossClockChanges()
    {
        QFETCH(QByteArray, zone);
        QFETCH(QDateTime, change);
        const QByteArray savedZone = qgetenv("TZ");
        const bool hadZone = qEnvironmentVariableIsSet("TZ");
        qputenv("TZ", zone);
        const auto restoreZone = qScopeGuard([&] {
            if (hadZone)
                qputenv("TZ", savedZone);
            else
                qunsetenv("TZ");
        });

        QList<Note*> notes; // newest first, as fetched
        for (int step = 3 * 72; step >= -3 * 72; --step) {
            auto* note = m_context->insert<Note>();
            note->setTimestamp(change.addSecs(qint64(step) * 20 * 60));
            notes.append(note);
        }
        for (const NotesSortOption option : { NotesSortOption::dateNewest, NotesSortOption::dateOldest }) {
            NotesListInputs inputs;
            inputs.sortOption = option;
            const auto result = NotesListPipeline(inputs, change, kEnglish).run(notes);
            QList<QDate> expectedDays, days;
            for (const Note* note : result.filteredNotes) {
                const QDate day = note->timestamp()->toLocalTime().date();
                if (expectedDays.isEmpty() || expectedDays.last() != day)
                    expectedDays.append(day);
            }
            qsizetype listed = 0;
            for (const NoteSection& section : result.noteSections) {
                days.append(section.day);
                for (const Note* note : section.notes)
                    QCOMPARE(note->timestamp()->toLocalTime().date(), section.day);
                listed += section.notes.size();
            }
            QCOMPARE(days, expectedDays);
            QCOMPARE(listed, notes.size());
        }
    }

    void sectionTitleOfOtherYear_data()
    {
        QTest::addColumn<QDate>("day");
        QTest::addColumn<QString>("title");
        QTest::newRow("earlier this year") << QDate(2026, 1, 2) << QStringLiteral("Fri, Jan 2");
        QTest::newRow("later this year") << QDate(2026, 3, 11) << QStringLiteral("Wed, Mar 11");
        QTest::newRow("last year") << QDate(2025, 12, 31) << QStringLiteral("Wed, Dec 31, 2025");
        QTest::newRow("a year ago to the day") << QDate(2025, 3, 9) << QStringLiteral("Sun, Mar 9, 2025");
        QTest::newRow("next year") << QDate(2027, 1, 1) << QStringLiteral("Fri, Jan 1, 2027");
    }

    // Days of another year name it, so that last year's day is not taken for this year's.
    void sectionTitleOfOtherYear()
    {
        QFETCH(QDate, day);
        QFETCH(QString, title);
        const NotesListPipeline pass({}, kNow, kEnglish);
        QCOMPARE(pass.sectionHeaderTitle(day), title);
    }

    void emptyState_data()
    {
        QTest::addColumn<bool>("haveNotes");
        QTest::addColumn<bool>("syncing");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("folder"); // 0 all, 1 folder with notes, 2 empty folder
        QTest::addColumn<QString>("tag");
        QTest::addColumn<NotesListEmptyState>("expected");
        using S = NotesListEmptyState;
        QTest::newRow("list") << true << false << "" << 0 << "" << S::list;
        QTest::newRow("blank query is no search") << true << false << "   " << 0 << "" << S::list;
        QTest::newRow("no notes") << false << false << "zzz" << 0 << "" << S::noNotes;
        QTest::newRow("syncing") << false << true << "" << 2 << "x" << S::syncing;
        QTest::newRow("no results beats filters") << true << false << "zzz" << 2 << "x" << S::noSearchResults;
        QTest::newRow("empty folder") << true << false << "" << 2 << "" << S::emptyFolder;
        QTest::newRow("tag hides all") << true << false << "" << 0 << "nope" << S::filtersHideNotes;
        QTest::newRow("tag hides folder's notes") << true << false << "" << 1 << "nope" << S::filtersHideNotes;
    }

    void emptyState()
    {
        QFETCH(bool, haveNotes);
        QFETCH(bool, syncing);
        QFETCH(QString, query);
        QFETCH(int, folder);
        QFETCH(QString, tag);
        QFETCH(NotesListEmptyState, expected);
        auto* full = m_context->insert<Folder>();
        full->setId(QUuid::createUuid());
        QList<Note*> notes;
        if (haveNotes)
            notes = { make(QStringLiteral("a|<none>|work|1"), full), make(QStringLiteral("b|<none>||2")) };
        NotesListInputs inputs;
        inputs.isSyncInProgress = syncing;
        inputs.searchText = query;
        if (folder)
            inputs.selectedFolder = FolderSelection::folder(folder == 1 ? *full->id() : QUuid::createUuid());
        if (!tag.isEmpty())
            inputs.selectedTags = { tag };
        const NotesListPipeline pass = pipeline(inputs);
        QCOMPARE(pass.run(notes).emptyStateKind, expected);
    }

    void tagsAndCounts()
    {
        const auto notes = makeAll({ "a|x|b,a,a|1", "b|y|Zed,a|1", "c|x|<none>|1" });
        QCOMPARE(NotesListPipeline::allTags(notes), (QStringList { "Zed", "a", "b" }));
        NotesListInputs inputs;
        inputs.searchText = QStringLiteral("X");
        const auto counts = pipeline(inputs).tagCounts(notes);
        QCOMPARE(counts.value(QStringLiteral("a")), 1);
        QCOMPARE(counts.value(QStringLiteral("b")), 1);
        QVERIFY(!counts.contains(QStringLiteral("Zed")));
    }

    void filterAndSortState()
    {
        FilterAndSortState state;
        QVERIFY(!state.hasActiveFilters());
        QSignalSpy changed(&state, &FilterAndSortState::changed);
        state.setSelectedFolder(FolderSelection::unfiled());
        QVERIFY(!state.hasActiveFilters());
        state.setSortOption(NotesSortOption::titleAZ);
        QVERIFY(state.hasActiveFilters());
        state.setSortOption(NotesSortOption::dateNewest);
        state.setTagMatchMode(TagMatchMode::all);
        QVERIFY(state.hasActiveFilters());
        state.toggleTag(QStringLiteral("Work"));
        state.toggleTag(QStringLiteral("work"));
        QCOMPARE(state.selectedTags().size(), 2);
        state.toggleTag(QStringLiteral("work"));
        QCOMPARE(state.selectedTags(), QSet<QString> { QStringLiteral("Work") });
        state.reset();
        QVERIFY(!state.hasActiveFilters());
        QVERIFY(state.selectedFolder() == FolderSelection::unfiled());
        QCOMPARE(changed.count(), 10);

        QVERIFY(notesSortOptionFromRawValue(QStringLiteral("titleAZ")) == NotesSortOption::titleAZ);
        QVERIFY(!notesSortOptionFromRawValue(QStringLiteral("titleaz")));
        QVERIFY(!notesSortOptionFromRawValue(QString()));
        QVERIFY(tagMatchModeFromRawValue(QStringLiteral("all")) == TagMatchMode::all);
    }
};

QTEST_GUILESS_MAIN(NotesPipelineTest)
#include "tst_notespipeline.moc"
