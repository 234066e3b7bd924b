#include "ui/settings/SettingsView.h"

#include "platform/CloudMirror.h"

#include "backend/BackendRequest.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "session/SharedAuthManager.h"
#include "store/SharedPersistenceController.h"
#include "store/StoreTestRig.h"
#include "support/FakeBackend.h"
#include "support/FocusRingCheck.h"
#include "support/KeychainTestEnvironment.h"
#include "support/ManualClock.h"
#include "ui/chat/UrlOpener.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/settings/BusyButtonIcon.h"
#include "ui/settings/SegmentedControl.h"
#include "ui/settings/ThemeColorDropdown.h"
#include "vault_sync/PendraFolderSyncService.h"
#include "support/ToolTipText.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkAccessManager>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSet>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrlQuery>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

using namespace pendra;
using namespace pendra::test;

using Section = SettingsView::SettingsSection;
using Category = SettingsView::FeedbackCategory;

namespace {

// Points the cloud mirror at `folder` (empty: none set) through the environment, which wins over the setting,
// until the returned guard goes; it puts back what the environment held.
[[nodiscard]] auto mirrorFolderFromEnvironment(const QString& folder)
{
    auto restore = qScopeGuard([before = qgetenv("PENDRA_CLOUD_MIRROR_DIR")] {
        if (before.isNull())
            qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
        else
            qputenv("PENDRA_CLOUD_MIRROR_DIR", before);
    });
    if (folder.isEmpty())
        qunsetenv("PENDRA_CLOUD_MIRROR_DIR");
    else
        qputenv("PENDRA_CLOUD_MIRROR_DIR", folder.toLocal8Bit());
    return restore;
}

const QString kZoomKey = QStringLiteral("meetingRecordingPreference.us.zoom.xos");

QMessageBox* openAlert(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->objectName() == name && box->isVisible())
            return box;
    return nullptr;
}

bool press(const QString& alertName, const QString& text)
{
    QMessageBox* box = openAlert(alertName);
    if (!box)
        return false;
    for (QAbstractButton* button : box->buttons())
        if (button->text() == text) {
            button->click();
            return true;
        }
    return false;
}

} // namespace

class TestSettingsView : public QObject {
    Q_OBJECT

private:
    KeychainTestEnvironment m_env; // private defaults and keychain items, before any defaults are read
    QTemporaryDir m_dir;
    FakeBackend m_backend;
    std::unique_ptr<SharedPersistenceController> m_store;
    std::unique_ptr<SharedAuthManager> m_auth;

    std::unique_ptr<SettingsView> openSettings()
    {
        auto view = std::make_unique<SettingsView>(*m_auth, *m_store);
        view->show();
        return view;
    }

    template <typename T> static T* find(SettingsView& view, const QString& name)
    {
        auto* widget = view.findChild<T*>(name);
        if (!widget)
            qWarning() << "no widget" << name;
        return widget;
    }

    static void wipeDefaults()
    {
        UserDefaults& defaults = UserDefaults::standard();
        for (const QString& key : defaults.allKeys())
            defaults.remove(key);
    }

    void signIn(const QString& name = QStringLiteral("Ada Lovelace"))
    {
        m_auth->setAccessToken(QStringLiteral("token-for-settings"));
        m_auth->setUserName(name);
        m_auth->setUserEmail(QStringLiteral("ada@example.com"));
        m_auth->setIsUserSignedIn(true);
    }

private slots:
    void initTestCase()
    {
        bool skip = false;
        const QString problem = m_env.problem(&skip);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
        QVERIFY(m_dir.isValid());
        qputenv("XDG_DATA_HOME", m_dir.filePath(QStringLiteral("data")).toLocal8Bit());
        m_backend.useAsBackend();
        m_store = startController(m_dir.filePath(QStringLiteral("store")));
        m_auth = std::make_unique<SharedAuthManager>();
    }

    void init()
    {
        wipeDefaults();
        m_backend.clearRoutes();
        m_backend.clearRequests();
        m_auth->setIsUserSignedIn(false);
        m_auth->setAccessToken(QString());
        m_auth->setUserName(QString());
        m_auth->setUserEmail(QString());
        ThemeManager::shared().setCurrentAppearanceMode(AppearanceMode::light);
        ThemeManager::shared().setCurrentThemeColor(ThemeColor::purple);
        wipeDefaults();
    }

    void cleanup() { UrlOpener::setOpenerForTesting({}); }

    void rawValuesMatchExactly_data()
    {
        QTest::addColumn<QString>("raw");
        QTest::addColumn<int>("section");
        QTest::addColumn<int>("category");
        QTest::newRow("Send feedback") << "Send feedback" << int(Section::sendFeedback) << -1;
        QTest::newRow("Send Feedback") << "Send Feedback" << -1 << -1;
        QTest::newRow("Help Center") << "Help Center" << int(Section::helpCenter) << -1;
        QTest::newRow("bug") << "bug" << -1 << int(Category::bug);
        QTest::newRow("Bug") << "Bug" << -1 << -1;
        QTest::newRow("general") << "general" << -1 << int(Category::general);
    }
    void rawValuesMatchExactly()
    {
        QFETCH(QString, raw);
        QFETCH(int, section);
        QFETCH(int, category);
        const auto parsedSection = SettingsView::sectionFromRawValue(raw);
        QCOMPARE(parsedSection ? int(*parsedSection) : -1, section);
        const auto parsedCategory = SettingsView::feedbackCategoryFromRawValue(raw);
        QCOMPARE(parsedCategory ? int(*parsedCategory) : -1, category);
    }

    void sidebarShowsKeyboardFocus_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("selected") << QStringLiteral("settingsGeneralSection");
        QTest::newRow("not selected") << QStringLiteral("settingsAccountSection");
        QTest::newRow("close") << QStringLiteral("settingsCloseButton");
    }
    void sidebarShowsKeyboardFocus()
    {
        QFETCH(QString, name);
        auto view = openSettings();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        auto* target = find<QAbstractButton>(*view, name);
        const QImage resting = target->grab().toImage();
        // A click's focus lights nothing; Tab shows where the focus went.
        target->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(target->hasFocus());
        QCOMPARE(target->grab().toImage(), resting);
        target->clearFocus();
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());
        QVERIFY(target->grab().toImage() != resting);
    }

    // A screen reader hears the sidebar's rows as page tabs, the shown page's selected, and can press one.
    void sidebarRowsReadAsPageTabs()
    {
        auto view = openSettings();
        QAccessibleInterface* general
            = QAccessible::queryAccessibleInterface(find<QAbstractButton>(*view, "settingsGeneralSection"));
        QAccessibleInterface* account
            = QAccessible::queryAccessibleInterface(find<QAbstractButton>(*view, "settingsAccountSection"));
        QCOMPARE(general->role(), QAccessible::PageTab);
        QCOMPARE(general->text(QAccessible::Name), QStringLiteral("General"));
        QVERIFY(!general->state().checkable);
        QVERIFY(general->state().selected);
        QVERIFY(!account->state().selected);
        QVERIFY(account->actionInterface());
        account->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(view->selectedSection(), Section::account);
        QVERIFY(account->state().selected);
        QVERIFY(!general->state().selected);
    }

    // A click on the row of the page shown keeps it selected throughout: it never reads as unselected for a moment.
    void clickOnTheShownPagesRowKeepsItSelected()
    {
        auto view = openSettings();
        auto* general = find<QAbstractButton>(*view, "settingsGeneralSection");
        auto* account = find<QAbstractButton>(*view, "settingsAccountSection");
        QSignalSpy generalToggles(general, &QAbstractButton::toggled);
        general->click();
        QCOMPARE(generalToggles.count(), 0);
        QVERIFY(general->isChecked());
        QSignalSpy accountToggles(account, &QAbstractButton::toggled);
        account->click();
        QCOMPARE(accountToggles.count(), 1);
        QCOMPARE(generalToggles.count(), 1);
        QVERIFY(account->isChecked() && !general->isChecked());
    }

    // Tab walks the sidebar without a stop that shows nothing.
    void tabWalksFromCloseThroughTheRows()
    {
        auto view = openSettings();
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        find<QAbstractButton>(*view, "settingsCloseButton")->setFocus(Qt::TabFocusReason);
        for (const char* row : { "settingsGeneralSection", "settingsAccountSection" }) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget(), find<QAbstractButton>(*view, row));
        }
    }

    // Every button and picker Tab reaches on a page (and in the sidebar) rings its edge while it holds the
    // keyboard focus, in light and dark, without moving; a click that focuses it leaves the edge as it was.
    void everyTabStopShowsKeyboardFocus_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<bool>("dark");
        for (Section section : SettingsView::allSections())
            for (bool dark : { false, true })
                QTest::addRow("%s, %s", qPrintable(SettingsView::rawValue(section)), dark ? "dark" : "light")
                    << int(section) << dark;
    }
    void everyTabStopShowsKeyboardFocus()
    {
        QFETCH(int, section);
        QFETCH(bool, dark);
        signIn();
        // A vault folder, so that its link and Sync All Notes Now take part.
        UserDefaults::standard().setValue(PendraFolderSyncService::kBookmarkKey, m_dir.path().toUtf8());
        ThemeManager::shared().setCurrentAppearanceMode(dark ? AppearanceMode::dark : AppearanceMode::light);
        auto view = openSettings();
        view->selectSection(Section(section));
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        auto* close = find<QAbstractButton>(*view, "settingsCloseButton");
        close->setFocus(Qt::TabFocusReason);
        QList<QWidget*> stops;
        for (int i = 0; i < 100 && (i == 0 || QApplication::focusWidget() != close); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget* focused = QApplication::focusWidget();
            if (qobject_cast<QAbstractButton*>(focused) || qobject_cast<QComboBox*>(focused))
                stops.append(focused);
        }
        // Tab goes all the way round: no field keeps it for itself.
        QCOMPARE(QApplication::focusWidget(), close);
        QVERIFY(stops.size() > 2);
        QStringList litByClick;
        QStringList unlit;
        QStringList moved;
        for (QWidget* stop : std::as_const(stops)) {
            const QString name = stop->objectName().isEmpty() ? stop->property("text").toString() : stop->objectName();
            stop->clearFocus();
            const QRect place = stop->geometry();
            const QImage resting = stop->grab().toImage();
            stop->setFocus(Qt::MouseFocusReason);
            QTRY_VERIFY(stop->hasFocus());
            if (edgesDiffer(stop->grab().toImage(), resting))
                litByClick.append(name);
            stop->clearFocus();
            stop->setFocus(Qt::TabFocusReason);
            QTRY_VERIFY(stop->hasFocus());
            if (!edgesDiffer(stop->grab().toImage(), resting))
                unlit.append(name);
            if (stop->geometry() != place)
                moved.append(name);
        }
        QCOMPARE(unlit.join(", "), QString());
        QCOMPARE(litByClick.join(", "), QString());
        QCOMPARE(moved.join(", "), QString());
    }

    // Return in a field, on a switch or on a picker belongs to that control: no other button of the window is
    // pressed in its place, where Sign out was.
    void returnPressesNoOtherButton_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("target");
        QTest::newRow("e-mail field") << int(Section::sendFeedback) << "settingsFeedbackEmail";
        QTest::newRow("switch") << int(Section::general) << "settingsShowTagsToggle";
        QTest::newRow("language") << int(Section::general) << "settingsLanguagePicker";
        QTest::newRow("vault auto-sync") << int(Section::obsidian) << "settingsAutoSyncToggle";
    }
    void returnPressesNoOtherButton()
    {
        QFETCH(int, section);
        QFETCH(QString, target);
        signIn();
        auto view = openSettings();
        view->selectSection(Section(section));
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        auto* control = find<QWidget>(*view, target);
        control->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(control->hasFocus());
        const QStringList keys = UserDefaults::standard().allKeys();
        QTest::keyClick(control, Qt::Key_Return);
        QTest::keyClick(control, Qt::Key_Enter, Qt::KeypadModifier);
        QVERIFY(m_auth->isUserSignedIn());
        QVERIFY(view->isVisible());
        QCOMPARE(UserDefaults::standard().allKeys(), keys);
        QVERIFY(!openAlert(QStringLiteral("settingsResetTutorialAlert")));
    }

    // Screen readers on Linux name a drop-down by the label it is the buddy of: the language picker is read as
    // "Language", not only as the language it holds.
    void rowLabelsNameTheirControls()
    {
        auto view = openSettings();
        QAccessibleInterface* picker
            = QAccessible::queryAccessibleInterface(find<QComboBox>(*view, "settingsLanguagePicker"));
        QStringList labels;
        for (const auto& [label, relation] : picker->relations(QAccessible::Label))
            labels << label->text(QAccessible::Name);
        QCOMPARE(labels, QStringList { QStringLiteral("Language") });
    }

    // Each picker is a group named by its row, so a screen reader says whose "Always record" a segment is.
    void pickersAreGroupsNamedByTheirRows_data()
    {
        QTest::addColumn<QString>("picker");
        QTest::addColumn<QString>("row");
        QTest::newRow("appearance") << "settingsAppearanceModePicker"
                                    << "Appearance Mode";
        QTest::newRow("Zoom") << "settingsMeetingPicker.us.zoom.xos"
                              << "Zoom";
        QTest::newRow("Google Meet") << "settingsMeetingPicker.com.google.Chrome"
                                     << "Google Meet (Chrome)";
        QTest::newRow("Teams") << "settingsMeetingPicker.com.microsoft.teams"
                               << "Microsoft Teams";
    }
    void pickersAreGroupsNamedByTheirRows()
    {
        QFETCH(QString, picker);
        QFETCH(QString, row);
        auto view = openSettings();
        QAccessibleInterface* group
            = QAccessible::queryAccessibleInterface(find<SegmentedControl>(*view, picker)->segment(0))->parent();
        QCOMPARE(group->role(), QAccessible::Grouping);
        QCOMPARE(group->text(QAccessible::Name), row);
    }

    void sidebarListsEverySectionButTools()
    {
        auto view = openSettings();
        QCOMPARE(view->selectedSection(), Section::general);
        QStringList rows;
        for (Section section : SettingsView::sidebarSections())
            rows.append(SettingsView::sectionIdentifier(section));
        QCOMPARE(rows,
            (QStringList { "settingsGeneralSection", "settingsAccountSection", "settingsHelpCenterSection",
                "settingsSendfeedbackSection", "settingsObsidianSection" }));
        for (const QString& name : rows)
            QVERIFY(find<QAbstractButton>(*view, name)->isVisible());
        QVERIFY(!view->findChild<QAbstractButton*>(QStringLiteral("settingsToolsSection")));
        QTest::mouseClick(find<QAbstractButton>(*view, "settingsObsidianSection"), Qt::LeftButton);
        QCOMPARE(view->selectedSection(), Section::obsidian);
        QCOMPARE(view->currentPage()->objectName(), QStringLiteral("settingsObsidianPage"));
        QVERIFY(find<QAbstractButton>(*view, "settingsObsidianSection")->isChecked());
        QVERIFY(!find<QAbstractButton>(*view, "settingsGeneralSection")->isChecked());
        // Signed out: no sign-out button; a new showing opens on General again.
        QVERIFY(!find<QPushButton>(*view, "settingsSignOutButton")->isVisible());
        signIn();
        QVERIFY(find<QPushButton>(*view, "settingsSignOutButton")->isVisible());
        QCOMPARE(openSettings()->selectedSection(), Section::general);
    }

    // Clicking the row already selected changes nothing on its page; showing the page anew folds the guide again.
    void reselectingTheShownRowKeepsItsPage()
    {
        signIn();
        auto view = openSettings();
        auto* account = find<QAbstractButton>(*view, "settingsAccountSection");
        QTest::mouseClick(account, Qt::LeftButton);
        find<QAbstractButton>(*view, "settingsDeletionGuideToggle")->click();
        auto* guide = find<QLabel>(*view, "settingsDeletionGuide");
        QVERIFY(guide->isVisible());
        QTest::mouseClick(account, Qt::LeftButton);
        QCOMPARE(view->selectedSection(), Section::account);
        QVERIFY(account->isChecked());
        QVERIFY(guide->isVisible());
        QTest::mouseClick(find<QAbstractButton>(*view, "settingsGeneralSection"), Qt::LeftButton);
        QTest::mouseClick(account, Qt::LeftButton);
        QVERIFY(!guide->isVisible());
    }

    void emptyDefaultsShowDefaultsAndWriteNothing()
    {
        auto view = openSettings();
        QVERIFY(!find<ToggleSwitch>(*view, "settingsShowTagsToggle")->isChecked());
        QVERIFY(!find<ToggleSwitch>(*view, "settingsShowSourceURLToggle")->isChecked());
        QVERIFY(find<ToggleSwitch>(*view, "settingsShowLiveCaptionsToggle")->isChecked());
        QVERIFY(find<ToggleSwitch>(*view, "settingsShowRecordingWidgetToggle")->isChecked());
        QVERIFY(!find<ToggleSwitch>(*view, "settingsIncludeTimestampsToggle")->isChecked());
        QVERIFY(!find<ToggleSwitch>(*view, "settingsStartWithRecordingToggle")->isChecked());
        QVERIFY(find<ToggleSwitch>(*view, "settingsAutoSyncToggle")->isChecked());
        QCOMPARE(find<QComboBox>(*view, "settingsLanguagePicker")->currentText(),
            QStringLiteral("Multilingual (Auto-detect)"));
        for (const char* app : { "us.zoom.xos", "com.google.Chrome", "com.microsoft.teams" }) {
            auto* picker = find<SegmentedControl>(*view, QStringLiteral("settingsMeetingPicker.") + app);
            QCOMPARE(picker->segment(picker->currentIndex())->text(), QStringLiteral("Ask"));
        }
        QCOMPARE(find<QComboBox>(*view, "settingsLanguagePicker")->count(), 30);
        QVERIFY(!find<QLabel>(*view, "settingsNoSyncFolder")->isHidden());
        QCOMPARE(UserDefaults::standard().allKeys(), QStringList());
    }

    // The General page's row labels show whole, in a wide desktop font too, the three meeting pickers stay
    // lined up beside the longest meeting name, and the sync rows' values beside the longest of their names.
    void generalLabelsShowWhole_data()
    {
        QTest::addColumn<qreal>("letterSpacing");
        QTest::newRow("usual font") << 0.0;
        QTest::newRow("wide font") << 2.0;
    }
    void generalLabelsShowWhole()
    {
        QFETCH(qreal, letterSpacing);
        const QFont before = QApplication::font();
        const auto restoreFont = qScopeGuard([before] { QApplication::setFont(before); });
        QFont wide = before;
        wide.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
        QApplication::setFont(wide);
        auto view = openSettings();
        view->resize(900, 640);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QStringList cut;
        for (const QString& text : QStringList { "Appearance Mode", "Theme Color", "Zoom", "Google Meet (Chrome)",
                 "Microsoft Teams", "Language", "iCloud Status", "Database Health", "Last Sync", "Mirror Folder" }) {
            QLabel* label = nullptr;
            for (QLabel* candidate : view->findChildren<QLabel*>())
                if (candidate->text() == text)
                    label = candidate;
            QVERIFY2(label, qPrintable(text));
            if (label->contentsRect().width() < label->fontMetrics().horizontalAdvance(text))
                cut << text;
        }
        auto* language = find<QComboBox>(*view, QStringLiteral("settingsLanguagePicker"));
        if (language->width() < language->sizeHint().width())
            cut << language->currentText();
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral(", ")) + QStringLiteral(" cut off")));
        QSet<int> pickerLefts;
        for (const char* app : { "us.zoom.xos", "com.google.Chrome", "com.microsoft.teams" }) {
            auto* picker = find<SegmentedControl>(*view, QStringLiteral("settingsMeetingPicker.") + app);
            pickerLefts.insert(picker->mapTo(view.get(), QPoint(0, 0)).x());
        }
        QCOMPARE(pickerLefts.size(), 1);
        const auto left
            = [&view](const char* name) { return find<QWidget>(*view, name)->mapTo(view.get(), QPoint()).x(); };
        QCOMPARE(left("settingsICloudStatusValue"), left("settingsDatabaseHealthValue"));
        QCOMPARE(left("settingsLastSyncValue"), left("settingsCloudMirrorFolderValue"));
    }

    // Every segment of the pickers shows its label whole, in a wide desktop font and at the window's least size,
    // where the pickers' set widths squeezed "Always record" or "General Feedback" until their ends were cut off.
    void segmentLabelsShowWhole_data()
    {
        QTest::addColumn<qreal>("letterSpacing");
        QTest::addColumn<QSize>("size");
        QTest::newRow("usual font") << 0.0 << QSize(900, 640);
        QTest::newRow("wide font") << 2.0 << QSize(900, 640);
        QTest::newRow("least size") << 0.0 << SettingsView::kLeastSize;
    }
    void segmentLabelsShowWhole()
    {
        QFETCH(qreal, letterSpacing);
        QFETCH(QSize, size);
        const QFont before = QApplication::font();
        const auto restoreFont = qScopeGuard([before] { QApplication::setFont(before); });
        QFont wide = before;
        wide.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
        QApplication::setFont(wide);
        auto view = openSettings();
        view->resize(size);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        const auto cutSegments = [&view] {
            QStringList cut;
            for (SegmentedControl* picker : view->currentPage()->findChildren<SegmentedControl*>())
                for (int i = 0; i < picker->count(); ++i)
                    if (picker->segment(i)->width() < picker->segment(i)->sizeHint().width())
                        cut << picker->segment(i)->text();
            return cut;
        };
        for (const Section section : { Section::general, Section::sendFeedback }) {
            view->selectSection(section);
            QTRY_VERIFY(view->currentPage()->isVisible());
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCOMPARE(cutSegments(), QStringList());
        }
    }

    // At the least size the window keeps on a usual screen, every page fits the pane's width: none scrolls sideways.
    // The vault page's buttons also in a large desktop font, where side by side they ran past the pane's edge.
    void noPageScrollsSidewaysAtTheLeastSize_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<int>("fontPixels");
        for (const Section section : SettingsView::allSections())
            QTest::newRow(qPrintable(SettingsView::rawValue(section))) << int(section) << 0;
        QTest::newRow("Obsidian, large font") << int(Section::obsidian) << 18;
    }
    void noPageScrollsSidewaysAtTheLeastSize()
    {
        QFETCH(int, section);
        QFETCH(int, fontPixels);
        const QFont before = QApplication::font();
        const auto restoreFont = qScopeGuard([before] { QApplication::setFont(before); });
        if (fontPixels > 0) {
            QFont large = before;
            large.setPixelSize(fontPixels);
            QApplication::setFont(large);
        }
        signIn();
        auto view = openSettings();
        view->resize(SettingsView::kLeastSize);
        view->selectSection(Section(section));
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QCOMPARE(view->size(), SettingsView::kLeastSize);
        auto* page = qobject_cast<QScrollArea*>(view->currentPage());
        QVERIFY(page);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QVERIFY2(!page->horizontalScrollBar()->isVisible(),
            qPrintable(QStringLiteral("%1 px wider than the pane")
                           .arg(page->widget()->minimumSizeHint().width() - page->viewport()->width())));
        if (Section(section) != Section::obsidian)
            return;
        // Whole in the pane, where they have to go under one another above the setup steps.
        QLabel* setup = nullptr;
        for (QLabel* label : page->findChildren<QLabel*>())
            if (label->text() == QLatin1String("Setup"))
                setup = label;
        QVERIFY(setup);
        const QRect viewport = page->viewport()->rect();
        QRect above;
        for (const char* name : { "settingsChooseSyncFolderButton", "settingsSyncAllNotesNowButton" }) {
            auto* button = find<QPushButton>(*view, name);
            const QRect shown(button->mapTo(page->viewport(), QPoint()), button->size());
            QVERIFY2(viewport.contains(shown), name);
            QVERIFY2(!shown.intersects(above), name);
            QVERIFY2(shown.bottom() < setup->mapTo(page->viewport(), QPoint()).y(), name);
            above = shown;
        }
    }

    // At the size the window opens at, the feedback page fits: its message box gives up height within its
    // range rather than the page scrolling a few pixels.
    void feedbackPageFitsTheOpeningSize()
    {
        signIn();
        auto view = openSettings();
        view->resize(900, 640);
        view->selectSection(Section::sendFeedback);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        auto* page = qobject_cast<QScrollArea*>(view->currentPage());
        QVERIFY(page);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCOMPARE(page->verticalScrollBar()->maximum(), 0);
        auto* editor = find<QPlainTextEdit>(*view, "settingsFeedbackEditor");
        QVERIFY(editor->height() >= 100 && editor->height() <= 150 + 16);
        // The character hint stands under the editor's frame, not inside it.
        auto* hint = find<QLabel>(*view, "settingsFeedbackHint");
        QVERIFY(hint->isVisible());
        QVERIFY2(hint->y() > editor->geometry().bottom(),
            qPrintable(
                QStringLiteral("hint at %1, editor ends at %2").arg(hint->y()).arg(editor->geometry().bottom())));
    }

    void controlsWriteTheirKeysAtOnce()
    {
        UserDefaults& defaults = UserDefaults::standard();
        defaults.setValue(kZoomKey, QStringLiteral("ALWAYS"));
        defaults.setValue(QStringLiteral("transcriptionLanguage"), QStringLiteral("cs"));
        auto view = openSettings();
        auto* zoom = find<SegmentedControl>(*view, QStringLiteral("settingsMeetingPicker.us.zoom.xos"));
        QCOMPARE(zoom->segment(zoom->currentIndex())->text(), QStringLiteral("Ask")); // shown as ask, kept as stored
        QCOMPARE(defaults.string(kZoomKey), QStringLiteral("ALWAYS"));
        QCOMPARE(find<QComboBox>(*view, "settingsLanguagePicker")->currentIndex(), -1);

        QTest::mouseClick(zoom->segment(2), Qt::LeftButton);
        QCOMPARE(defaults.string(kZoomKey), QStringLiteral("never"));
        QVERIFY(!defaults.contains(QStringLiteral("meetingRecordingPreference.com.google.Chrome")));

        auto* tags = find<ToggleSwitch>(*view, "settingsShowTagsToggle");
        tags->click();
        QCOMPARE(defaults.value(QStringLiteral("showTags")).toBool(), true);
        // Written by another reader: the switch follows.
        defaults.setValue(QStringLiteral("showTags"), false);
        QTRY_VERIFY(!tags->isChecked());

        auto* startWithRecording = find<ToggleSwitch>(*view, "settingsStartWithRecordingToggle");
        startWithRecording->click();
        startWithRecording->click();
        QCOMPARE(defaults.value(QStringLiteral("pendra.newNoteFlow.startWithRecordingByDefault")).toBool(), false);
        QCOMPARE(defaults.value(QStringLiteral("pendra.newNoteFlow.hasConfiguredMode")).toBool(), true);

        auto* language = find<QComboBox>(*view, "settingsLanguagePicker");
        const int traditional = language->findText(QStringLiteral("Chinese (Traditional)"));
        language->setCurrentIndex(traditional);
        emit language->activated(traditional);
        QCOMPARE(defaults.string(QStringLiteral("transcriptionLanguage")), QStringLiteral("zh-TW"));

        // The onboarding reset brings the question back and keeps the choice.
        defaults.setValue(QStringLiteral("pendra.newNoteFlow.startWithRecordingByDefault"), true);
        QTest::mouseClick(find<QPushButton>(*view, "settingsResetTutorialAndAlertsButton"), Qt::LeftButton);
        QVERIFY(press(QStringLiteral("settingsResetTutorialAlert"), QStringLiteral("Cancel")));
        QCOMPARE(defaults.value(QStringLiteral("pendra.newNoteFlow.hasConfiguredMode")).toBool(), true);
        QTest::mouseClick(find<QPushButton>(*view, "settingsResetTutorialAndAlertsButton"), Qt::LeftButton);
        QVERIFY(press(QStringLiteral("settingsResetTutorialAlert"), QStringLiteral("Reset")));
        QCOMPARE(defaults.value(QStringLiteral("pendra.newNoteFlow.hasConfiguredMode")).toBool(), false);
        QCOMPARE(defaults.value(QStringLiteral("pendra.newNoteFlow.startWithRecordingByDefault")).toBool(), true);
    }

    // Scrolling the page with the wheel over the language drop-down scrolls the page on; the drop-down changes
    // only once the user has taken it.
    void wheelOverTheLanguagePickerScrollsThePage()
    {
        UserDefaults& defaults = UserDefaults::standard();
        auto view = openSettings();
        view->resize(900, 640);
        auto* language = find<QComboBox>(*view, "settingsLanguagePicker");
        auto* page = find<QScrollArea>(*view, "settingsGeneralPage");
        QTRY_VERIFY(page->verticalScrollBar()->maximum() > 0);
        page->ensureWidgetVisible(language);
        const int scrolled = page->verticalScrollBar()->value();
        const int chosen = language->currentIndex();

        const QPoint at = language->rect().center();
        QWheelEvent wheel(QPointF(at), QPointF(language->mapToGlobal(at)), QPoint(), QPoint(0, -120), Qt::NoButton,
            Qt::NoModifier, Qt::NoScrollPhase, false);
        // As the window system delivers it: passed on to the parents of a widget that ignores it.
        QSpontaneKeyEvent::setSpontaneous(&wheel);
        QApplication::instance()->notify(language, &wheel);
        QCOMPARE(language->currentIndex(), chosen);
        QVERIFY(!defaults.contains(QStringLiteral("transcriptionLanguage")));
        QVERIFY(page->verticalScrollBar()->value() > scrolled);
    }

    void segmentsShowKeyboardFocus_data()
    {
        QTest::addColumn<int>("segment");
        QTest::newRow("first") << 0;
        QTest::newRow("middle, chosen") << 1;
        QTest::newRow("last") << 2;
    }
    void segmentsShowKeyboardFocus()
    {
        QFETCH(int, segment);
        auto view = openSettings();
        auto* picker = find<SegmentedControl>(*view, "settingsMeetingPicker.us.zoom.xos");
        QAbstractButton* target = picker->segment(segment);
        QVERIFY(target && target->isVisible());
        const QRect before = target->geometry();
        const QImage resting = target->grab().toImage();
        // Just inside the thin right border every segment has at rest.
        const QPoint probe(target->width() - 2, target->height() / 2);
        // A click's focus lights nothing; keyboard focus draws a ring, and nothing moves.
        target->setFocus(Qt::MouseFocusReason);
        QTRY_VERIFY(target->hasFocus());
        QCOMPARE(target->grab().toImage().pixel(probe), resting.pixel(probe));
        target->clearFocus();
        target->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(target->hasFocus());
        QCOMPARE(target->geometry(), before);
        QVERIFY(target->grab().toImage().pixel(probe) != resting.pixel(probe));
    }

    // Tab enters a picker at its chosen segment and the arrow keys move the choice from there, as in any group of
    // options, whichever segment is chosen.
    void segmentsAreChosenFromTheKeyboard_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<int>("key");
        QTest::addColumn<QString>("chosen");
        QTest::newRow("ask, right") << "ask" << int(Qt::Key_Right) << "never";
        QTest::newRow("ask, left") << "ask" << int(Qt::Key_Left) << "always";
        QTest::newRow("never, up") << "never" << int(Qt::Key_Up) << "ask";
        QTest::newRow("always, down") << "always" << int(Qt::Key_Down) << "ask";
    }
    void segmentsAreChosenFromTheKeyboard()
    {
        QFETCH(QString, stored);
        QFETCH(int, key);
        QFETCH(QString, chosen);
        UserDefaults::standard().setValue(kZoomKey, stored);
        auto view = openSettings();
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        auto* zoom = find<SegmentedControl>(*view, QStringLiteral("settingsMeetingPicker.us.zoom.xos"));
        find<ToggleSwitch>(*view, "settingsShowRecordingWidgetToggle")->setFocus(Qt::TabFocusReason);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), zoom->segment(zoom->currentIndex()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
        QCOMPARE(UserDefaults::standard().string(kZoomKey), chosen);
        QCOMPARE(QApplication::focusWidget(), zoom->segment(zoom->currentIndex()));
        // Tab leaves the picker from the segment chosen, and Shift+Tab comes back to it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QVERIFY(!zoom->isAncestorOf(QApplication::focusWidget()));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        QCOMPARE(QApplication::focusWidget(), zoom->segment(zoom->currentIndex()));
    }

    void appearanceAndAccentApplyAtOnce()
    {
        auto view = openSettings();
        QSignalSpy themeChanges(&ThemeManager::shared(), &ThemeManager::themeChanged);
        auto* appearance = find<SegmentedControl>(*view, "settingsAppearanceModePicker");
        QTest::mouseClick(appearance->segment(1), Qt::LeftButton);
        QCOMPARE(ThemeManager::shared().currentAppearanceMode(), AppearanceMode::dark);
        QCOMPARE(UserDefaults::standard().string(QStringLiteral("selectedAppearanceMode")), QStringLiteral("Dark"));
        QVERIFY(ThemeManager::isDarkMode());
        QVERIFY(!themeChanges.isEmpty());

        auto* dropdown = find<ThemeColorDropdown>(*view, "settingsThemeColorDropdown");
        QTest::mouseClick(dropdown, Qt::LeftButton);
        QVERIFY(dropdown->isShowing());
        QVERIFY(dropdown->list());
        auto* lightBlue = dropdown->list()->findChild<QAbstractButton*>(QStringLiteral("themeColorRowLightBlue"));
        QTest::mouseClick(lightBlue, Qt::LeftButton);
        QVERIFY(!dropdown->isShowing());
        QCOMPARE(ThemeManager::shared().currentThemeColor(), ThemeColor::lightBlue);
        QCOMPARE(UserDefaults::standard().string(QStringLiteral("selectedThemeColor")), QStringLiteral("Light Blue"));
        QCOMPARE(ThemeManager::themeAccent(), ThemeManager::accentColor(ThemeColor::lightBlue));
    }

    // The colour list works from the keyboard: it opens on the chosen colour, lit when Tab had lit the
    // dropdown, Up and Down walk the colours, Space picks one and the focus is back on the dropdown.
    void themeColorListWorksFromTheKeyboard()
    {
        ThemeManager::shared().setCurrentThemeColor(ThemeColor::magenta);
        auto view = openSettings();
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view.get()));
        auto* dropdown = find<ThemeColorDropdown>(*view, "settingsThemeColorDropdown");
        // Keys go where the window system sends them: to the focused row of the open list.
        auto focusedRow = [dropdown]() -> QWidget* {
            QWidget* focused = QApplication::focusWidget();
            return dropdown->list() && dropdown->list()->isAncestorOf(focused) ? focused : nullptr;
        };

        // Opened with a click: the chosen row takes the arrows without lighting up.
        QTest::mouseClick(dropdown, Qt::LeftButton);
        QTRY_VERIFY(focusedRow());
        QWidget* magenta = focusedRow();
        QCOMPARE(magenta->objectName(), QStringLiteral("themeColorRowMagenta"));
        const QImage clicked = magenta->grab().toImage();
        QTest::keyClick(magenta, Qt::Key_Down);
        QCOMPARE(focusedRow()->objectName(), QStringLiteral("themeColorRowYellow"));
        QCOMPARE(magenta->grab().toImage(), clicked);
        QTest::keyClick(focusedRow(), Qt::Key_Escape);
        QTRY_VERIFY(!dropdown->isShowing());

        // Opened from the keyboard: the focused row is lit and moves with the arrows, round the ends.
        dropdown->clearFocus();
        dropdown->setFocus(Qt::TabFocusReason);
        QTest::keyClick(dropdown, Qt::Key_Space);
        QTRY_VERIFY(focusedRow());
        magenta = focusedRow();
        QCOMPARE(magenta->objectName(), QStringLiteral("themeColorRowMagenta"));
        const QImage lit = magenta->grab().toImage();
        QTest::keyClick(magenta, Qt::Key_Up);
        QCOMPARE(focusedRow()->objectName(), QStringLiteral("themeColorRowOrange"));
        QVERIFY(magenta->grab().toImage() != lit);
        QTest::keyClick(focusedRow(), Qt::Key_Up);
        QTest::keyClick(focusedRow(), Qt::Key_Up);
        QCOMPARE(focusedRow()->objectName(), QStringLiteral("themeColorRowLightBlue"));
        QTest::keyClick(focusedRow(), Qt::Key_Down);
        QTest::keyClick(focusedRow(), Qt::Key_Down);
        QCOMPARE(focusedRow()->objectName(), QStringLiteral("themeColorRowOrange"));
        QTest::keyClick(focusedRow(), Qt::Key_Space);
        QVERIFY(!dropdown->isShowing());
        QCOMPARE(ThemeManager::shared().currentThemeColor(), ThemeColor::orange);
        QTRY_COMPARE(QApplication::focusWidget(), dropdown);

        // Return picks the focused colour as well, the keypad's Enter too.
        for (const auto& [key, colour] :
            { std::pair { Qt::Key_Return, ThemeColor::magenta }, std::pair { Qt::Key_Enter, ThemeColor::yellow } }) {
            QTest::keyClick(dropdown, Qt::Key_Space);
            QTRY_VERIFY(focusedRow());
            QTest::keyClick(focusedRow(), Qt::Key_Down);
            QTest::keyClick(focusedRow(), key);
            QVERIFY(!dropdown->isShowing());
            QCOMPARE(ThemeManager::shared().currentThemeColor(), colour);
            QTRY_COMPARE(QApplication::focusWidget(), dropdown);
        }
    }

    // A screen reader hears the open list's colours as choices, the chosen one marked, and can pick one.
    void themeColorListReadsTheChosenColour()
    {
        ThemeManager::shared().setCurrentThemeColor(ThemeColor::orange);
        auto view = openSettings();
        auto* dropdown = find<ThemeColorDropdown>(*view, "settingsThemeColorDropdown");
        QTest::mouseClick(dropdown, Qt::LeftButton);
        QTRY_VERIFY(dropdown->list());
        QStringList checked;
        for (QAbstractButton* row : dropdown->list()->findChildren<QAbstractButton*>()) {
            QAccessibleInterface* face = QAccessible::queryAccessibleInterface(row);
            QCOMPARE(face->role(), QAccessible::RadioButton);
            QVERIFY(face->state().checkable);
            if (face->state().checked)
                checked << face->text(QAccessible::Name);
        }
        QCOMPARE(checked, QStringList { QStringLiteral("Orange") });
        QAccessibleInterface* magenta = QAccessible::queryAccessibleInterface(
            dropdown->list()->findChild<QAbstractButton*>(QStringLiteral("themeColorRowMagenta")));
        QVERIFY(magenta->actionInterface());
        magenta->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
        QVERIFY(!dropdown->isShowing());
        QCOMPARE(ThemeManager::shared().currentThemeColor(), ThemeColor::magenta);
    }

    // The chosen colour's checkmark can be seen on the list, in light and dark, for the light colours too.
    void chosenColourMarkReads_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("colour");
        QTest::newRow("yellow on the light list") << false << int(ThemeColor::yellow);
        QTest::newRow("light blue on the light list") << false << int(ThemeColor::lightBlue);
        QTest::newRow("purple on the dark list") << true << int(ThemeColor::purple);
    }
    void chosenColourMarkReads()
    {
        QFETCH(bool, dark);
        QFETCH(int, colour);
        ThemeManager::shared().setCurrentAppearanceMode(dark ? AppearanceMode::dark : AppearanceMode::light);
        ThemeManager::shared().setCurrentThemeColor(ThemeColor(colour));
        auto view = openSettings();
        auto* dropdown = find<ThemeColorDropdown>(*view, "settingsThemeColorDropdown");
        QTest::mouseClick(dropdown, Qt::LeftButton);
        QTRY_VERIFY(dropdown->list());
        auto* row = dropdown->list()->findChild<QAbstractButton*>(
            QStringLiteral("themeColorRow") + ThemeManager::rawName(ThemeColor(colour)).remove(QLatin1Char(' ')));
        // The list as shown, its own background under the rows.
        const QImage image = dropdown->list()->grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        const QRect mark((row->geometry().right() - 24) * ratio, row->y() * ratio, 12 * ratio, row->height() * ratio);
        const QColor behind = image.pixelColor(mark.topLeft() - QPoint(int(8 * ratio), 0));
        double best = 1;
        for (int x = mark.left(); x <= mark.right(); ++x)
            for (int y = mark.top(); y <= mark.bottom(); ++y)
                best = std::max(best, palette::contrast(image.pixelColor(x, y), behind));
        QVERIFY2(best >= 3, qPrintable(QString::number(best)));
        dropdown->setShowing(false);
    }

    // The avatar shows the name's first character whole, also when its accent is stored as a mark of its own.
    void avatarShowsTheWholeFirstCharacter()
    {
        auto avatarOf = [this](const QString& name) {
            signIn(name);
            auto view = openSettings();
            view->selectSection(Section::account);
            return find<QWidget>(*view, "settingsAccountAvatar")->grab().toImage();
        };
        const QImage composed = avatarOf(QStringLiteral("\u00e5ngstr\u00f6m"));
        QCOMPARE(avatarOf(QStringLiteral("a\u030angstro\u0308m")), composed);
        QVERIFY(avatarOf(QStringLiteral("angstrom")) != composed);
    }

    void accountDeletionNeedsBothConfirmations()
    {
        signIn(QStringLiteral("ångström"));
        m_backend.onSequence("DELETE", "/api/account/delete",
            { FakeResponse::json(QJsonObject { { "message", "Billing is being closed, try later" } }, 500).after(200),
                FakeResponse::text("", 204).after(200) });
        auto view = openSettings();
        view->selectSection(Section::account);
        QCOMPARE(find<QLabel>(*view, "settingsAccountName")->text(), QStringLiteral("ångström"));
        auto* remove = find<QPushButton>(*view, "settingsDeleteAccountButton");
        QVERIFY(remove->isVisible());

        // Cancel at either step sends nothing.
        QTest::mouseClick(remove, Qt::LeftButton);
        QVERIFY(press(QStringLiteral("settingsDeleteAccountAlert"), QStringLiteral("Cancel")));
        QTest::mouseClick(remove, Qt::LeftButton);
        QVERIFY(press(QStringLiteral("settingsDeleteAccountAlert"), QStringLiteral("I've Exported My Notes")));
        QVERIFY(press(QStringLiteral("settingsDeleteAccountFinalAlert"), QStringLiteral("Cancel")));
        // Return on the last step cancels too: deleting takes a click on the destructive button.
        QTest::mouseClick(remove, Qt::LeftButton);
        QVERIFY(press(QStringLiteral("settingsDeleteAccountAlert"), QStringLiteral("I've Exported My Notes")));
        QTest::keyClick(openAlert(QStringLiteral("settingsDeleteAccountFinalAlert")), Qt::Key_Return);
        QTRY_VERIFY(!openAlert(QStringLiteral("settingsDeleteAccountFinalAlert")));
        QVERIFY(m_backend.requests().isEmpty());
        QVERIFY(remove->isEnabled());

        // The first attempt fails: its message is shown and the account stays.
        QTest::mouseClick(remove, Qt::LeftButton);
        QVERIFY(press(QStringLiteral("settingsDeleteAccountAlert"), QStringLiteral("I've Exported My Notes")));
        QVERIFY(press(QStringLiteral("settingsDeleteAccountFinalAlert"), QStringLiteral("Delete Account")));
        QVERIFY(!remove->isEnabled());
        QCOMPARE(remove->text(), QStringLiteral("Deleting Account…"));
        QTRY_VERIFY(openAlert(QStringLiteral("settingsDeleteAccountErrorAlert")));
        QMessageBox* failure = openAlert(QStringLiteral("settingsDeleteAccountErrorAlert"));
        QCOMPARE(failure->windowTitle(), QStringLiteral("Couldn’t Delete Account"));
        QCOMPARE(failure->informativeText(), QStringLiteral("Billing is being closed, try later"));
        QCOMPARE(failure->textFormat(), Qt::PlainText);
        QVERIFY(remove->isEnabled());
        QVERIFY(m_auth->isUserSignedIn());
        QVERIFY(press(QStringLiteral("settingsDeleteAccountErrorAlert"), QStringLiteral("OK")));

        // The second succeeds: signed out and the settings close.
        QSignalSpy closed(view.get(), &QDialog::finished);
        QTest::mouseClick(remove, Qt::LeftButton);
        QVERIFY(press(QStringLiteral("settingsDeleteAccountAlert"), QStringLiteral("I've Exported My Notes")));
        QVERIFY(press(QStringLiteral("settingsDeleteAccountFinalAlert"), QStringLiteral("Delete Account")));
        QTRY_COMPARE(closed.size(), 1);
        QVERIFY(!m_auth->isUserSignedIn());
        const auto requests = m_backend.requests("DELETE", "/api/account/delete");
        QCOMPARE(requests.size(), 2);
        QCOMPARE(requests.last().header("Authorization"), QByteArray("Bearer token-for-settings"));
    }

    // While the feedback or the account deletion is on its way, a small ring turns in the button's icon place
    // beside "Sending..." or "Deleting Account…", on screen only; the button's own icon comes back after.
    void waitingButtonsShowATurningRing_data()
    {
        QTest::addColumn<bool>("feedback");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("waiting");
        QTest::newRow("feedback") << true << "settingsSendFeedbackButton"
                                  << "Sending...";
        QTest::newRow("account deletion") << false << "settingsDeleteAccountButton"
                                          << "Deleting Account…";
    }
    void waitingButtonsShowATurningRing()
    {
        QFETCH(bool, feedback);
        QFETCH(QString, button);
        QFETCH(QString, waiting);
        const Section section = feedback ? Section::sendFeedback : Section::account;
        signIn();
        if (feedback)
            m_backend.on("POST", "/api/feedback", FakeResponse::hangUp());
        else
            m_backend.on("DELETE", "/api/account/delete", FakeResponse::hangUp());
        auto view = openSettings();
        view->selectSection(section);
        find<QPlainTextEdit>(*view, "settingsFeedbackEditor")->setPlainText(QStringLiteral("The export is hidden"));
        auto* pressed = find<QPushButton>(*view, button);
        auto* ring = pressed->findChild<BusyButtonIcon*>();
        QVERIFY(ring);
        const qint64 restingIcon = pressed->icon().cacheKey();
        QVERIFY(!ring->isTurning());

        if (feedback)
            view->beginFeedbackSubmission();
        else
            view->startAccountDeletion();
        QCOMPARE(pressed->text(), waiting);
        QVERIFY(ring->isTurning());
        QVERIFY(!pressed->icon().isNull());
        QVERIFY(pressed->icon().cacheKey() != restingIcon);
        view->selectSection(Section::helpCenter);
        QVERIFY(!ring->isTurning());
        view->selectSection(section);
        QVERIFY(ring->isTurning());

        // The server hangs up: the work fails.
        QTRY_VERIFY(openAlert(
            feedback ? QStringLiteral("settingsFeedbackAlert") : QStringLiteral("settingsDeleteAccountErrorAlert")));
        QVERIFY(!ring->isTurning());
        QCOMPARE(pressed->icon().cacheKey(), restingIcon);
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (qobject_cast<QMessageBox*>(widget))
                widget->close();
    }

    // A button pressed from the keyboard and disabled while its work runs leaves the keyboard on its page: it was
    // handed on to the next control, the settings' close button among them, lit, so that Space closed the settings.
    void busyButtonLeavesTheKeyboardOnItsPage_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("outcome");
        QTest::newRow("send feedback") << "settingsSendFeedbackButton"
                                       << "settingsFeedbackAlert";
        QTest::newRow("delete account") << "settingsDeleteAccountButton"
                                        << "settingsDeleteAccountErrorAlert";
        QTest::newRow("fix iCloud issues") << "settingsFixICloudButton"
                                           << "settingsSyncRepairAlert";
    }
    void busyButtonLeavesTheKeyboardOnItsPage()
    {
        QFETCH(QString, button);
        QFETCH(QString, outcome);
        signIn();
        m_backend.on("POST", "/api/feedback", FakeResponse::hangUp());
        m_backend.on("DELETE", "/api/account/delete", FakeResponse::hangUp());
        const QString mirror = m_dir.filePath(QStringLiteral("keyboardMirror"));
        QVERIFY(QDir().mkpath(mirror));
        const auto restore = mirrorFolderFromEnvironment(mirror);
        ManualClock clock; // the fix waits on this clock
        auto store = startController(m_dir.filePath(QStringLiteral("keyboardStore")), &clock);
        SettingsView view(*m_auth, *store);
        view.show();
        auto* pressed = find<QPushButton>(view, button);
        for (const auto& [section, page] : { std::pair { Section::sendFeedback, "settingsSendfeedbackPage" },
                 std::pair { Section::account, "settingsAccountPage" } })
            if (find<QWidget>(view, page)->isAncestorOf(pressed))
                view.selectSection(section);
        find<QPlainTextEdit>(view, "settingsFeedbackEditor")->setPlainText(QStringLiteral("The export is hidden"));
        pressed->setFocus(Qt::TabFocusReason);
        QCOMPARE(view.focusWidget(), pressed);

        QTest::keyClick(pressed, Qt::Key_Space);
        if (button == QLatin1String("settingsDeleteAccountButton")) {
            QVERIFY(press(QStringLiteral("settingsDeleteAccountAlert"), QStringLiteral("I've Exported My Notes")));
            QVERIFY(press(QStringLiteral("settingsDeleteAccountFinalAlert"), QStringLiteral("Delete Account")));
        }
        QVERIFY(!pressed->isEnabled());
        QWidget* holder = view.focusWidget();
        QVERIFY(holder);
        QVERIFY2(!qobject_cast<QAbstractButton*>(holder), qPrintable(holder->objectName()));
        QVERIFY(holder->isAncestorOf(pressed));

        QVERIFY(advanceUntil(
            clock, [&outcome] { return openAlert(outcome) != nullptr; }, 0.05));
        QVERIFY(press(outcome, QStringLiteral("OK")));
        QTRY_VERIFY(pressed->isEnabled());
    }

    // Feedback or an account deletion goes on when the settings are closed meanwhile; a failure is told all
    // the same, over the window the settings were opened from (the user stays signed in).
    void failureAfterTheSettingsClosedIsStillTold_data()
    {
        QTest::addColumn<bool>("feedback");
        QTest::addColumn<QString>("alert");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("message");
        QTest::newRow("account deletion") << false << "settingsDeleteAccountErrorAlert"
                                          << "Couldn’t Delete Account"
                                          << "Could not reach Pendra servers: ";
        QTest::newRow("feedback") << true << "settingsFeedbackAlert"
                                  << "Error"
                                  << "Failed to send feedback: ";
    }
    void failureAfterTheSettingsClosedIsStillTold()
    {
        QFETCH(bool, feedback);
        QFETCH(QString, alert);
        QFETCH(QString, heading);
        QFETCH(QString, message);
        signIn();
        // Silent until the test drops the connection; a request sent again then is hung up on.
        m_backend.onSequence(feedback ? "POST" : "DELETE", feedback ? "/api/feedback" : "/api/account/delete",
            { FakeResponse::silent(), FakeResponse::hangUp() });
        QWidget host;
        host.show();
        QPointer<SettingsView> view = new SettingsView(*m_auth, *m_store, &host);
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->open();
        if (feedback) {
            view->selectSection(Section::sendFeedback);
            find<QPlainTextEdit>(*view, "settingsFeedbackEditor")->setPlainText(QStringLiteral("The export is hidden"));
            view->beginFeedbackSubmission();
        } else {
            view->startAccountDeletion();
        }
        QVERIFY(m_backend.waitForRequests(1));
        view->reject();
        QTRY_VERIFY(!view);

        m_backend.dropConnections();
        QTRY_VERIFY(openAlert(alert));
        QMessageBox* failure = openAlert(alert);
        QCOMPARE(failure->parentWidget(), &host);
        QCOMPARE(failure->text(), heading);
        QVERIFY2(failure->informativeText().startsWith(message), qPrintable(failure->informativeText()));
        QVERIFY(m_auth->isUserSignedIn());
        QVERIFY(press(alert, QStringLiteral("OK")));
    }

    // Settings opened again while a deletion from an earlier showing is still on its way show it going on,
    // and offer no second deletion until it has ended.
    void settingsOpenedAgainShowTheDeletionGoingOn()
    {
        signIn();
        m_backend.onSequence("DELETE", "/api/account/delete", { FakeResponse::silent(), FakeResponse::hangUp() });
        QWidget host;
        host.show();
        QPointer<SettingsView> first = new SettingsView(*m_auth, *m_store, &host);
        first->setAttribute(Qt::WA_DeleteOnClose);
        first->open();
        first->startAccountDeletion();
        QVERIFY(m_backend.waitForRequests(1));
        first->reject();
        QTRY_VERIFY(!first);

        auto again = openSettings();
        again->selectSection(Section::account);
        auto* remove = find<QPushButton>(*again, "settingsDeleteAccountButton");
        QVERIFY(!remove->isEnabled());
        QCOMPARE(remove->text(), QStringLiteral("Deleting Account…"));
        QVERIFY(remove->findChild<BusyButtonIcon*>()->isTurning());

        m_backend.dropConnections();
        QTRY_VERIFY(openAlert(QStringLiteral("settingsDeleteAccountErrorAlert")));
        QVERIFY(remove->isEnabled());
        QCOMPARE(remove->text(), QStringLiteral("Delete Account"));
        QVERIFY(press(QStringLiteral("settingsDeleteAccountErrorAlert"), QStringLiteral("OK")));
    }

    // A long name, e-mail address or mirror folder is shortened in its row at the smallest window instead of
    // widening the page past the pane, where the deletion guide and the buttons beside the path were cut off.
    void longNamesAndPathsGiveWay()
    {
        const QString name = QStringLiteral("Bartholomew Maximilian Featherstonehaugh-Wolfeschlegelsteinhausen III");
        const QString email = QStringLiteral("bartholomew.maximilian@a-very-long-company-domain-name.example.com");
        signIn(name);
        m_auth->setUserEmail(email);
        QTemporaryDir shared;
        const QString folder = shared.filePath(QStringLiteral("A mirror folder shared by every computer of the team"));
        QDir().mkpath(folder);
        UserDefaults::standard().setValue(CloudMirror::kSettingKey, folder);
        const auto forget = qScopeGuard([] { UserDefaults::standard().remove(CloudMirror::kSettingKey); });
        QTRY_COMPARE(m_store->cloudMirror().folder(), folder);
        auto view = openSettings();
        view->resize(view->minimumSize());
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));

        auto fitsItsPage = [&](QWidget* widget, const QString& pageName) {
            auto* page = find<QScrollArea>(*view, pageName);
            const QRect shown = QRect(widget->mapTo(page->viewport(), QPoint(0, 0)), widget->size());
            return page->widget()->width() <= page->viewport()->width() && shown.right() <= page->viewport()->width();
        };
        auto* mirror = find<QLabel>(*view, "settingsCloudMirrorFolderValue");
        QTRY_VERIFY(mirror->text().contains(QChar(0x2026)));
        QVERIFY(mirror->fontMetrics().horizontalAdvance(mirror->text()) <= mirror->width());
        QCOMPARE(shownToolTip(mirror->toolTip()), folder);
        // The shortened path selected and copied gives the whole path.
        mirror->setSelection(0, int(mirror->text().size()));
        QTest::keySequence(mirror, QKeySequence::Copy);
        QCOMPARE(QGuiApplication::clipboard()->text(), folder);
        QVERIFY(fitsItsPage(find<QPushButton>(*view, "settingsChooseCloudMirrorFolderButton"), "settingsGeneralPage"));

        view->selectSection(Section::account);
        find<QAbstractButton>(*view, "settingsDeletionGuideToggle")->click();
        auto* guide = find<QLabel>(*view, "settingsDeletionGuide");
        auto* shownName = find<QLabel>(*view, "settingsAccountName");
        auto* shownEmail = find<QLabel>(*view, "settingsAccountEmail");
        QTRY_VERIFY(fitsItsPage(guide, "settingsAccountPage"));
        for (auto [label, full] : { std::pair { shownName, name }, std::pair { shownEmail, email } }) {
            QVERIFY(label->text().endsWith(QChar(0x2026)));
            QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
            QCOMPARE(shownToolTip(label->toolTip()), full);
            QCOMPARE(label->accessibleName(), full);
        }
    }

    void feedbackNeedsASuccessfulAnswer_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("title");
        QTest::newRow("accepted") << 200 << QByteArray(R"({"success":true})") << "Thank You!";
        QTest::newRow("201") << 201 << QByteArray(R"({"success":true})") << "Error";
        QTest::newRow("refused") << 200 << QByteArray(R"({"success":false})") << "Error";
        QTest::newRow("array") << 200 << QByteArray("[true]") << "Error";
        QTest::newRow("empty") << 200 << QByteArray() << "Error";
    }
    void feedbackNeedsASuccessfulAnswer()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, title);
        signIn();
        m_backend.on("POST", "/api/feedback", FakeResponse::text(body, status, "application/json").after(150));
        auto view = openSettings();
        view->selectSection(Section::sendFeedback);
        auto* editor = find<QPlainTextEdit>(*view, "settingsFeedbackEditor");
        auto* send = find<QPushButton>(*view, "settingsSendFeedbackButton");
        auto* hint = find<QLabel>(*view, "settingsFeedbackHint");
        editor->setPlainText(QStringLiteral("   12345678   "));
        QCOMPARE(hint->text(), QStringLiteral("14 characters"));
        QVERIFY(!send->isEnabled());
        editor->setPlainText(QStringLiteral("  The export\nbutton is hidden 👍🏽 \n"));
        QVERIFY(send->isEnabled());
        find<QLineEdit>(*view, "settingsFeedbackEmail")->setText(QStringLiteral(" me@example.com"));
        QTest::mouseClick(find<SegmentedControl>(*view, "settingsFeedbackCategoryPicker")->segment(0), Qt::LeftButton);
        QTest::mouseClick(send, Qt::LeftButton);
        QVERIFY(!send->isEnabled());
        QCOMPARE(send->text(), QStringLiteral("Sending..."));
        QTRY_VERIFY(openAlert(QStringLiteral("settingsFeedbackAlert")));
        QCOMPARE(openAlert(QStringLiteral("settingsFeedbackAlert"))->windowTitle(), title);

        const RecordedRequest request = m_backend.requests("POST", "/api/feedback").first();
        QVERIFY(request.header("Authorization").isEmpty());
        const QJsonObject sent = request.json().object();
        QCOMPARE(sent.value("message").toString(), QStringLiteral("The export\nbutton is hidden 👍🏽"));
        QCOMPARE(sent.value("category").toString(), QStringLiteral("bug"));
        QCOMPARE(sent.value("email").toString(), QStringLiteral(" me@example.com"));
        QCOMPARE(sent.keys(), (QStringList { "appVersion", "category", "email", "message", "platform" }));

        QVERIFY(press(QStringLiteral("settingsFeedbackAlert"), QStringLiteral("OK")));
        const bool thanked = title == QLatin1String("Thank You!");
        QCOMPARE(editor->toPlainText().isEmpty(), thanked);
        QCOMPARE(view->feedbackCategory(), thanked ? Category::general : Category::bug);
    }

    // The form stays open while the feedback is on its way: a message begun meanwhile outlives the thank-you.
    void thankYouKeepsAMessageTypedWhileSending()
    {
        m_backend.on("POST", "/api/feedback", FakeResponse::json(QJsonObject { { "success", true } }));
        auto view = openSettings();
        view->selectSection(Section::sendFeedback);
        auto* editor = find<QPlainTextEdit>(*view, "settingsFeedbackEditor");
        editor->setPlainText(QStringLiteral("The export button is hidden"));
        QTest::mouseClick(find<QPushButton>(*view, "settingsSendFeedbackButton"), Qt::LeftButton);
        editor->setPlainText(QStringLiteral("And the import button too"));
        QTRY_VERIFY(openAlert(QStringLiteral("settingsFeedbackAlert")));
        QCOMPARE(openAlert(QStringLiteral("settingsFeedbackAlert"))->windowTitle(), QStringLiteral("Thank You!"));
        QCOMPARE(m_backend.requests("POST", "/api/feedback").first().json().object().value("message").toString(),
            QStringLiteral("The export button is hidden"));
        QVERIFY(press(QStringLiteral("settingsFeedbackAlert"), QStringLiteral("OK")));
        QCOMPARE(editor->toPlainText(), QStringLiteral("And the import button too"));
    }

    // A backend that never answers fails the sending after a minute with a message that says so, and the
    // message typed is kept for another try.
    void silentBackendTimesOut()
    {
        m_backend.on("POST", "/api/feedback", FakeResponse::silent());
        ManualClock clock(0);
        SettingsView view(*m_auth, *m_store, nullptr, clock);
        view.show();
        view.selectSection(Section::sendFeedback);
        auto* editor = find<QPlainTextEdit>(view, "settingsFeedbackEditor");
        editor->setPlainText(QStringLiteral("The export button is hidden"));
        QTest::mouseClick(find<QPushButton>(view, "settingsSendFeedbackButton"), Qt::LeftButton);
        QVERIFY(m_backend.waitForRequests(1));
        clock.advance(59.9);
        QCoreApplication::processEvents();
        QVERIFY(view.isSubmittingFeedback());
        clock.advance(0.1);
        QTRY_VERIFY(openAlert(QStringLiteral("settingsFeedbackAlert")));
        QCOMPARE(openAlert(QStringLiteral("settingsFeedbackAlert"))->informativeText(),
            QStringLiteral("Failed to send feedback: The request timed out."));
        QVERIFY(!view.isSubmittingFeedback());
        QVERIFY(press(QStringLiteral("settingsFeedbackAlert"), QStringLiteral("OK")));
        QCOMPARE(editor->toPlainText(), QStringLiteral("The export button is hidden"));
        QVERIFY(find<QPushButton>(view, "settingsSendFeedbackButton")->isEnabled());
    }

    void emptyEmailIsSentAsNull()
    {
        const QJsonObject body
            = QJsonDocument::fromJson(SettingsView::feedbackRequestBody(QStringLiteral(" ten chars! "), Category::other,
                                          QString(), QStringLiteral("unknown")))
                  .object();
        QVERIFY(body.value("email").isNull());
        QCOMPARE(body.value("message").toString(), QStringLiteral("ten chars!"));
        QCOMPARE(body.value("category").toString(), QStringLiteral("other"));
    }

    void supportMailKeepsItsFields_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("line");
        QTest::newRow("signed out") << ""
                                    << "- User Email: Not signed in";
        QTest::newRow("plain") << "ada@example.com"
                               << "- User Email: ada@example.com";
        QTest::newRow("field breakers") << "a&cc=evil@x.org?bcc=b"
                                        << "- User Email: a&cc=evil@x.org?bcc=b";
    }
    void supportMailKeepsItsFields()
    {
        QFETCH(QString, email);
        QFETCH(QString, line);
        const QUrl url = SettingsView::supportMailURL(email, QDateTime(QDate(2026, 5, 1), QTime(9, 30)));
        QVERIFY(url.isValid());
        QCOMPARE(url.scheme(), QStringLiteral("mailto"));
        QCOMPARE(url.path(), SettingsView::kSupportEmail);
        const QString encoded = url.toString(QUrl::FullyEncoded);
        QVERIFY(encoded.contains(
            QStringLiteral("?subject=Pendra%20Support%20Request&body=Hello%20Pendra%20Support%20Team,%0A")));
        QVERIFY(encoded.contains(QStringLiteral("%5BPlease%20describe%20your%20issue%20here%5D")));
        // Only the two fields, whatever the e-mail holds.
        const QUrlQuery query(url);
        QCOMPARE(query.queryItems().size(), 2);
        QCOMPARE(query.queryItemValue(QStringLiteral("subject"), QUrl::FullyDecoded),
            QStringLiteral("Pendra Support Request"));
        const QStringList lines
            = query.queryItemValue(QStringLiteral("body"), QUrl::FullyDecoded).split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 16);
        QCOMPARE(lines.at(9), line);
        QCOMPARE(lines.at(6), QStringLiteral("---"));
        QCOMPARE(lines.last(), QStringLiteral("Thank you for your help!"));

        QList<QUrl> opened;
        UrlOpener::setOpenerForTesting([&](const QUrl& url) {
            opened.append(url);
            return true;
        });
        m_auth->setUserEmail(email);
        auto view = openSettings();
        view->selectSection(Section::helpCenter);
        QTest::mouseClick(find<QPushButton>(*view, "settingsSendEmailToSupportButton"), Qt::LeftButton);
        QCOMPARE(opened.size(), 1);
        QCOMPARE(QUrlQuery(opened.first()).queryItems().size(), 2);
    }

    // With nothing on the desktop to take it (no email app, no file manager), the button says so and names the
    // address or folder, instead of doing nothing.
    void openingWithNothingToTakeItIsTold_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("alertName");
        QTest::newRow("support email") << int(Section::helpCenter) << "settingsSendEmailToSupportButton"
                                       << "settingsSupportEmailAlert";
        QTest::newRow("vault folder") << int(Section::obsidian) << "settingsSyncFolderPath"
                                      << "settingsOpenSyncFolderAlert";
    }
    void openingWithNothingToTakeItIsTold()
    {
        QFETCH(int, section);
        QFETCH(QString, button);
        QFETCH(QString, alertName);
        QTemporaryDir vault;
        UserDefaults::standard().setValue(
            PendraFolderSyncService::kBookmarkKey, PendraFolderSyncService::bookmarkDataForFolder(vault.path()));
        const auto forget = qScopeGuard([] { UserDefaults::standard().remove(PendraFolderSyncService::kBookmarkKey); });
        QList<QUrl> asked;
        UrlOpener::setOpenerForTesting([&](const QUrl& url) {
            asked.append(url);
            return false;
        });
        auto view = openSettings();
        view->selectSection(Section(section));
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTest::mouseClick(find<QAbstractButton>(*view, button), Qt::LeftButton);
        QCOMPARE(asked.size(), 1);
        auto* alert = view->findChild<QMessageBox*>(alertName);
        QVERIFY(alert && alert->isVisible());
        const QString named = asked.first().isLocalFile() ? vault.path() : SettingsView::kSupportEmail;
        QVERIFY2(alert->informativeText().contains(named) || alert->text().contains(named),
            qPrintable(alert->informativeText()));
        // The address or folder it names can be selected, to be copied.
        for (const QString& name :
            { QStringLiteral("qt_msgbox_label"), QStringLiteral("qt_msgbox_informativelabel") }) {
            auto* label = alert->findChild<QLabel*>(name);
            QVERIFY2(label, qPrintable(name));
            label->setSelection(0, int(label->text().size()));
            QCOMPARE(label->selectedText().replace(QChar::ParagraphSeparator, QLatin1Char('\n')), label->text());
        }
        alert->accept();
    }

    // The desktop's opener takes the mail, or the vault folder, whether or not it finds an application for it:
    // where it finds none, the user is told as well; where it finds one, the URL goes there and nothing more is said.
    void openingThatNoApplicationTakesIsTold_data()
    {
        QTest::addColumn<int>("section");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("alertName");
        QTest::addColumn<int>("openerExit");
        // 3 is how the opener ends when no application takes the URL.
        QTest::newRow("no email app") << int(Section::helpCenter) << "settingsSendEmailToSupportButton"
                                      << "settingsSupportEmailAlert" << 3;
        QTest::newRow("email app") << int(Section::helpCenter) << "settingsSendEmailToSupportButton"
                                   << "settingsSupportEmailAlert" << 0;
        QTest::newRow("no file manager") << int(Section::obsidian) << "settingsSyncFolderPath"
                                         << "settingsOpenSyncFolderAlert" << 3;
        QTest::newRow("file manager") << int(Section::obsidian) << "settingsSyncFolderPath"
                                      << "settingsOpenSyncFolderAlert" << 0;
    }
    void openingThatNoApplicationTakesIsTold()
    {
        QFETCH(int, section);
        QFETCH(QString, button);
        QFETCH(QString, alertName);
        QFETCH(int, openerExit);
        QTemporaryDir vault;
        UserDefaults::standard().setValue(
            PendraFolderSyncService::kBookmarkKey, PendraFolderSyncService::bookmarkDataForFolder(vault.path()));
        const auto forget = qScopeGuard([] { UserDefaults::standard().remove(PendraFolderSyncService::kBookmarkKey); });
        QTemporaryDir bin;
        const QString asked = bin.filePath(QStringLiteral("asked"));
        QFile opener(bin.filePath(QStringLiteral("xdg-open")));
        QVERIFY(opener.open(QIODevice::WriteOnly));
        opener.write(QStringLiteral("#!/bin/sh\necho \"$1\" > '%1'\nexit %2\n").arg(asked).arg(openerExit).toUtf8());
        opener.close();
        QVERIFY(opener.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        const auto restore = qScopeGuard([path = qgetenv("PATH")] { qputenv("PATH", path); });
        qputenv("PATH", bin.path().toLocal8Bit());
        auto view = openSettings();
        view->selectSection(Section(section));
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTest::mouseClick(find<QAbstractButton>(*view, button), Qt::LeftButton);
        const auto askedFor = [&] {
            QFile file(asked);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
        };
        const bool mail = section == int(Section::helpCenter);
        const QString named = mail ? SettingsView::kSupportEmail : vault.path();
        QTRY_VERIFY(mail ? askedFor().startsWith(QStringLiteral("mailto:") + named + QLatin1Char('?'))
                         : askedFor() == QUrl::fromLocalFile(named).toString(QUrl::FullyEncoded));
        const auto told = [&] {
            auto* alert = view->findChild<QMessageBox*>(alertName);
            return alert && alert->isVisible() ? alert : nullptr;
        };
        if (openerExit == 0) {
            QVERIFY(!told());
            return;
        }
        QTRY_VERIFY(told());
        QVERIFY(told()->informativeText().contains(named));
        told()->accept();
    }

    // "Open Notification Settings" starts the desktop's own settings on their notifications page; on a desktop
    // with none of them it says so, instead of doing nothing.
    void notificationSettingsOpenOrTellWhy_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("argument");
        QTest::newRow("none on the desktop") << QString() << QString();
        QTest::newRow("GNOME") << "gnome-control-center"
                               << "notifications";
        QTest::newRow("Plasma") << "systemsettings"
                                << "kcm_notifications";
    }
    void notificationSettingsOpenOrTellWhy()
    {
        QFETCH(QString, program);
        QFETCH(QString, argument);
        QTemporaryDir bin;
        const QString started = bin.filePath(QStringLiteral("started"));
        if (!program.isEmpty()) {
            QFile script(bin.filePath(program));
            QVERIFY(script.open(QIODevice::WriteOnly));
            script.write(QStringLiteral("#!/bin/sh\necho \"$@\" > '%1'\n").arg(started).toUtf8());
            script.close();
            QVERIFY(script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        }
        const auto restore = qScopeGuard([path = qgetenv("PATH")] { qputenv("PATH", path); });
        qputenv("PATH", bin.path().toLocal8Bit());
        auto view = openSettings();
        view->selectSection(Section::tools);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTest::mouseClick(
            find<QAbstractButton>(*view, QStringLiteral("settingsOpenNotificationSettingsButton")), Qt::LeftButton);
        auto* alert = view->findChild<QMessageBox*>(QStringLiteral("settingsNotificationSettingsAlert"));
        if (program.isEmpty()) {
            QVERIFY(alert && alert->isVisible());
            QVERIFY(alert->informativeText().contains(QStringLiteral("allow notifications for Pendra")));
            alert->accept();
            return;
        }
        QVERIFY(!alert);
        const auto arguments = [&] {
            QFile file(started);
            return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
        };
        QTRY_COMPARE(arguments(), argument);
    }

    // The General page shows the mirror folder in use; choosing another one stores it and the store
    // mirrors there at once. A folder set by the environment is shown but cannot be changed here.
    void cloudMirrorFolderIsShownAndChangeable()
    {
        const auto restore = mirrorFolderFromEnvironment(QString());
        QTemporaryDir shared;
        const QString folder = shared.filePath(QStringLiteral("Synced & <b>Shared</b>"));
        QDir().mkpath(folder);
        auto view = openSettings();
        auto* value = find<QLabel>(*view, "settingsCloudMirrorFolderValue");
        auto* change = find<QPushButton>(*view, "settingsChooseCloudMirrorFolderButton");
        QCOMPARE(value->accessibleName(), m_store->cloudMirror().folder());
        QVERIFY(change->isEnabled());

        SettingsView::setFolderChooserForTesting([](QWidget*) { return QString(); });
        QTest::mouseClick(change, Qt::LeftButton);
        QVERIFY(!UserDefaults::standard().contains(CloudMirror::kSettingKey));

        SettingsView::setFolderChooserForTesting([&](QWidget*) { return folder; });
        QTest::mouseClick(change, Qt::LeftButton);
        SettingsView::setFolderChooserForTesting({});
        QCOMPARE(UserDefaults::standard().string(CloudMirror::kSettingKey), folder);
        QTRY_COMPARE(m_store->cloudMirror().folder(), folder);
        QTRY_COMPARE(value->accessibleName(), folder);
        QCOMPARE(value->textFormat(), Qt::PlainText);
        QCOMPARE(shownToolTip(value->toolTip()), folder);

        const auto setByTheEnvironment = mirrorFolderFromEnvironment(shared.path());
        view = openSettings();
        QVERIFY(!find<QPushButton>(*view, "settingsChooseCloudMirrorFolderButton")->isEnabled());
        QVERIFY(find<QLabel>(*view, "settingsCloudMirrorFolderCaption")->text().contains("PENDRA_CLOUD_MIRROR_DIR"));
        UserDefaults::standard().remove(CloudMirror::kSettingKey);
    }

    void vaultPageFollowsTheDefaults()
    {
        QTemporaryDir vault;
        auto view = openSettings();
        view->selectSection(Section::obsidian);
        auto* choose = find<QPushButton>(*view, "settingsChooseSyncFolderButton");
        auto* syncNow = find<QPushButton>(*view, "settingsSyncAllNotesNowButton");
        QVERIFY(find<QLabel>(*view, "settingsNoSyncFolder")->isVisible());
        QCOMPARE(choose->text(), QStringLiteral("Select Obsidian Sync Folder"));
        QVERIFY(!syncNow->isEnabled());
        QVERIFY(!find<QLabel>(*view, "settingsLastSynced")->isVisible());
        QVERIFY(!find<QLabel>(*view, "settingsLastSyncError")->isVisible());

        // Cancelled: nothing changes.
        SettingsView::setFolderChooserForTesting([](QWidget*) { return QString(); });
        QTest::mouseClick(choose, Qt::LeftButton);
        QVERIFY(!UserDefaults::standard().contains(PendraFolderSyncService::kBookmarkKey));

        const QString folder = vault.filePath(QStringLiteral("Vault & Notes"));
        QDir().mkpath(folder);
        SettingsView::setFolderChooserForTesting([&](QWidget*) { return folder; });
        QTest::mouseClick(choose, Qt::LeftButton);
        SettingsView::setFolderChooserForTesting({});
        QCOMPARE(SettingsView::obsidianSyncFolderURL(), std::optional<QString>(folder));
        QCOMPARE(choose->text(), QStringLiteral("Change Sync Folder"));
        QVERIFY(syncNow->isEnabled());
        QCOMPARE(find<QPushButton>(*view, "settingsSyncFolderPath")->accessibleName(), folder);

        int requests = 0;
        [[maybe_unused]] auto observer = NotificationCenter::defaultCenter().observe(
            PendraFolderSyncService::kSyncNowNotification, this, [&](const Notification&) { ++requests; });
        QTest::mouseClick(syncNow, Qt::LeftButton);
        QTRY_COMPARE(requests, 1);

        // What the sync service writes shows while the page is open.
        UserDefaults::standard().setValue(QStringLiteral("syncFolderLastSyncTimestamp"), 1.7e9);
        UserDefaults::standard().setValue(
            QStringLiteral("syncFolderLastSyncError"), QStringLiteral("Sync failed: <b>gone</b>"));
        QTRY_VERIFY(find<QLabel>(*view, "settingsLastSynced")->isVisible());
        QCOMPARE(find<QLabel>(*view, "settingsLastSyncError")->text(),
            QStringLiteral("Last sync error: Sync failed: <b>gone</b>"));
        QCOMPARE(find<QLabel>(*view, "settingsLastSyncError")->textFormat(), Qt::PlainText);

        // A folder that has gone reads as none.
        QVERIFY(QDir(folder).removeRecursively());
        QCOMPARE(SettingsView::obsidianSyncFolderURL(), std::nullopt);
    }

    // "Sync All Notes Now" pressed from the keyboard on a folder that has gone: the error the sync records shows the
    // page without a folder and disables the button, which leaves the keyboard on its page, where it was handed round
    // to the settings' close button, lit, so that the next Space closed the settings.
    void vaultSyncOnAGoneFolderKeepsTheKeyboardOnThePage()
    {
        auto vault = std::make_unique<QTemporaryDir>();
        UserDefaults::standard().setValue(
            PendraFolderSyncService::kBookmarkKey, PendraFolderSyncService::bookmarkDataForFolder(vault->path()));
        auto view = openSettings();
        view->selectSection(Section::obsidian);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        auto* syncNow = find<QPushButton>(*view, "settingsSyncAllNotesNowButton");
        QVERIFY(syncNow->isEnabled());
        syncNow->setFocus(Qt::TabFocusReason);
        QCOMPARE(view->focusWidget(), syncNow);
        vault.reset();
        // What the sync service records for a folder that is no longer there.
        [[maybe_unused]] auto observer = NotificationCenter::defaultCenter().observe(
            PendraFolderSyncService::kSyncNowNotification, this, [](const Notification&) {
                UserDefaults::standard().setValue(QStringLiteral("syncFolderLastSyncError"),
                    QStringLiteral("The selected Obsidian sync folder no longer exists. Choose it again in Settings."));
            });
        QTest::keyClick(syncNow, Qt::Key_Space);
        QTRY_VERIFY(!syncNow->isEnabled());
        QWidget* holder = view->focusWidget();
        QVERIFY(holder);
        QVERIFY2(!qobject_cast<QAbstractButton*>(holder), qPrintable(holder->objectName()));
        QVERIFY(holder->isAncestorOf(syncNow));
    }

    // Settings closed under an open folder chooser (signed out meanwhile) leave the chooser standing over the
    // window they were opened from; whatever it answers then changes nothing, and nothing is freed twice.
    void settingsClosedUnderAnOpenChooser_data()
    {
        QTest::addColumn<bool>("vault");
        QTest::addColumn<bool>("chosen");
        QTest::newRow("vault, cancelled") << true << false;
        QTest::newRow("vault, chosen") << true << true;
        QTest::newRow("mirror, cancelled") << false << false;
        QTest::newRow("mirror, chosen") << false << true;
    }
    void settingsClosedUnderAnOpenChooser()
    {
        QFETCH(bool, vault);
        QFETCH(bool, chosen);
        const auto restore = mirrorFolderFromEnvironment(QString());
        // The widget-based chooser, which the test can find and answer.
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        const auto nativeAgain
            = qScopeGuard([] { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false); });
        QTemporaryDir picked;
        QWidget host;
        host.show();
        QPointer<SettingsView> view = new SettingsView(*m_auth, *m_store, &host);
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->open();
        view->selectSection(vault ? Section::obsidian : Section::general);
        auto* choose = find<QPushButton>(
            *view, vault ? "settingsChooseSyncFolderButton" : "settingsChooseCloudMirrorFolderButton");
        QVERIFY(choose && choose->isEnabled());

        // The chooser runs its own loop: this looks for it until it shows, closes the settings as sign-out does,
        // and once they are gone answers the chooser.
        QPointer<QWidget> chooserParent;
        bool answered = false;
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, &answer, [&] {
            if (view && view->isVisible()) {
                if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                    chooserParent = chooser->parentWidget();
                    view->reject();
                }
                return;
            }
            answer.stop();
            answered = true;
            for (QWidget* widget : QApplication::topLevelWidgets())
                if (auto* chooser = qobject_cast<QFileDialog*>(widget)) {
                    chooser->setDirectory(picked.path());
                    // As its buttons end it, without their checks, so that it cannot stay open.
                    static_cast<QDialog*>(chooser)->done(chosen ? QDialog::Accepted : QDialog::Rejected);
                }
        });
        answer.start();
        QTest::mouseClick(choose, Qt::LeftButton);
        answer.stop();

        QVERIFY(answered);
        QTRY_VERIFY(!view);
        QCOMPARE(chooserParent.data(), &host);
        QVERIFY(!UserDefaults::standard().contains(PendraFolderSyncService::kBookmarkKey));
        QVERIFY(!UserDefaults::standard().contains(CloudMirror::kSettingKey));
    }

    // The vault's folder chooser confirms with "Choose Folder", not the chooser's own plain "Choose".
    void vaultChooserConfirmsWithChooseFolder()
    {
        QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
        const auto nativeAgain
            = qScopeGuard([] { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs, false); });
        auto view = openSettings();
        view->selectSection(Section::obsidian);
        QString accept;
        QTimer answer;
        answer.setInterval(10);
        connect(&answer, &QTimer::timeout, &answer, [&] {
            if (auto* chooser = qobject_cast<QFileDialog*>(QApplication::activeModalWidget())) {
                accept = chooser->labelText(QFileDialog::Accept);
                chooser->reject();
            }
        });
        answer.start();
        QTest::mouseClick(find<QPushButton>(*view, "settingsChooseSyncFolderButton"), Qt::LeftButton);
        answer.stop();
        QCOMPARE(accept, QStringLiteral("Choose Folder"));
        QVERIFY(!UserDefaults::standard().contains(PendraFolderSyncService::kBookmarkKey));
    }

    // The last sync reads as the day with its month named and the time to the minute, in the user's locale: no
    // two-digit year, no seconds.
    void vaultLastSyncedReadsAsDayAndMinute_data()
    {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("shown");
        QTest::newRow("en_US") << "en_US"
                               << "Last synced: Mar 4, 2026 at 5:05 PM";
        QTest::newRow("C") << "C"
                           << "Last synced: 4 Mar 2026 at 17:05";
    }
    void vaultLastSyncedReadsAsDayAndMinute()
    {
        QFETCH(QString, locale);
        QFETCH(QString, shown);
        const QLocale before;
        QLocale::setDefault(QLocale(locale));
        const double at = double(QDateTime(QDate(2026, 3, 4), QTime(17, 5, 30)).toMSecsSinceEpoch()) / 1000.0;
        UserDefaults::standard().setValue(QStringLiteral("syncFolderLastSyncTimestamp"), at);
        const auto restore = qScopeGuard([&] {
            QLocale::setDefault(before);
            UserDefaults::standard().remove(QStringLiteral("syncFolderLastSyncTimestamp"));
        });
        auto view = openSettings();
        view->selectSection(Section::obsidian);
        QCOMPARE(find<QLabel>(*view, "settingsLastSynced")->text(), shown);
    }

    // The chosen folder's path takes the room its row has: whole when it fits, shortened in the middle when
    // the window narrows, whole again when it widens, also when nothing else changes while the page is open.
    void vaultFolderPathFollowsTheRowsWidth()
    {
        QTemporaryDir vault;
        const QString folder = vault.filePath(QStringLiteral("Obsidian vault of the whole team/Meetings and calls"));
        QDir().mkpath(folder);
        UserDefaults::standard().setValue(
            PendraFolderSyncService::kBookmarkKey, PendraFolderSyncService::bookmarkDataForFolder(folder));
        const auto forget = qScopeGuard([] { UserDefaults::standard().remove(PendraFolderSyncService::kBookmarkKey); });
        auto view = openSettings();
        view->resize(1400, 640);
        view->selectSection(Section::obsidian);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        auto* path = find<QPushButton>(*view, "settingsSyncFolderPath");
        QTRY_COMPARE(path->text(), folder);

        view->resize(view->minimumSizeHint().width(), 640);
        QTRY_VERIFY(path->text().contains(QChar(0x2026)));
        QVERIFY(path->fontMetrics().horizontalAdvance(path->text()) <= path->width());
        view->resize(1400, 640);
        QTRY_COMPARE(path->text(), folder);
    }

    // A sync error naming a long file without spaces breaks inside the name: it stays within the page and shows
    // whole, where it ran past the pane's edge and widened the page, cutting off the setup steps too.
    void vaultSyncErrorWrapsWithinThePage()
    {
        QTemporaryDir vault;
        UserDefaults::standard().setValue(
            PendraFolderSyncService::kBookmarkKey, PendraFolderSyncService::bookmarkDataForFolder(vault.path()));
        const QString name = QStringLiteral("QuarterlyPlanningReviewWithTheEngineeringOrganisationAndTheProductLeads");
        UserDefaults::standard().setValue(QStringLiteral("syncFolderLastSyncError"),
            QStringLiteral("Sync failed: Could not move “%1--3f2b9c1a.md” to “%1s--3f2b9c1a.md”. Read-only file "
                           "system.")
                .arg(name));
        const auto forget = qScopeGuard([] {
            UserDefaults::standard().remove(PendraFolderSyncService::kBookmarkKey);
            UserDefaults::standard().remove(QStringLiteral("syncFolderLastSyncError"));
        });
        auto view = openSettings();
        view->resize(view->minimumSizeHint().width(), 640);
        view->selectSection(Section::obsidian);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        auto* error = find<QLabel>(*view, "settingsLastSyncError");
        QTRY_VERIFY(error->isVisible());
        QScrollArea* page = nullptr;
        for (QWidget* up = error; up && !page; up = up->parentWidget())
            page = qobject_cast<QScrollArea*>(up);
        QVERIFY(page);
        QTRY_VERIFY(page->widget()->width() <= page->viewport()->width());
        const QRect shown = QRect(error->mapTo(page->viewport(), QPoint()), error->size());
        QVERIFY(page->viewport()->rect().contains(shown));
        QVERIFY(error->height() >= error->heightForWidth(error->width()));
        QVERIFY(error->heightForWidth(error->width()) > 2 * error->fontMetrics().height());
    }

    // A cloud mirror error names a folder and then its cause: the status gives way in the middle, keeping the cause
    // in sight and the whole in its tooltip, where it ran past the pane's edge and cut the cause off.
    void syncErrorKeepsItsCauseInSight()
    {
        auto view = openSettings();
        view->resize(view->minimumSizeHint().width(), 640);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        auto* status = find<QLabel>(*view, "settingsICloudStatusValue");
        QScrollArea* page = nullptr;
        for (QWidget* up = status; up && !page; up = up->parentWidget())
            page = qobject_cast<QScrollArea*>(up);
        QVERIFY(page);
        const auto error = CloudKitSyncStatus::error(QStringLiteral(
            "The cloud mirror folder /home/bartholomew/Nextcloud/QuarterlyPlanningReviewWithTheEngineering"
            "Organisation/Pendra: Read-only file system"));
        const auto shownWhole = [&] {
            // The store's own start-up exchange may end meanwhile and set its status: the error goes back.
            if (!(m_store->syncStatus() == error)) {
                m_store->setSyncStatus(error);
                return false;
            }
            const QRect shown = QRect(status->mapTo(page->viewport(), QPoint()), status->size());
            return status->text().endsWith(QStringLiteral("Read-only file system"))
                && status->fontMetrics().horizontalAdvance(status->text()) <= status->width()
                && page->widget()->width() <= page->viewport()->width() && shown.right() <= page->viewport()->width();
        };
        QTRY_VERIFY(shownWhole());
        QCOMPARE(shownToolTip(status->toolTip()), SettingsView::syncStatusText(error));
        m_store->setSyncStatus(CloudKitSyncStatus::synced());
    }

    // The status texts, the vault's sync error and the red of Delete Account read on what is under them as body
    // text does (4.5:1), in light and dark; the dots keep the colours.
    void statusTextsReadOnThePage_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::addColumn<int>("kind");
        for (const bool dark : { false, true }) {
            const char* mode = dark ? "dark" : "light";
            QTest::addRow("%s synced", mode) << dark << int(CloudKitSyncStatus::Kind::synced);
            QTest::addRow("%s syncing", mode) << dark << int(CloudKitSyncStatus::Kind::syncing);
            QTest::addRow("%s error", mode) << dark << int(CloudKitSyncStatus::Kind::error);
        }
    }
    void statusTextsReadOnThePage()
    {
        QFETCH(bool, dark);
        QFETCH(int, kind);
        ThemeManager::shared().setCurrentAppearanceMode(dark ? AppearanceMode::dark : AppearanceMode::light);
        CloudKitSyncStatus status;
        status.kind = CloudKitSyncStatus::Kind(kind);
        status.message = QStringLiteral("Read-only file system");
        const CloudKitSyncStatus before = m_store->syncStatus();
        const auto restore = qScopeGuard([this, before] { m_store->setSyncStatus(before); });
        m_store->setSyncStatus(status);
        // The window's background as the application sets it for the look.
        const QPalette usual = QApplication::palette();
        const auto restorePalette = qScopeGuard([usual] { QApplication::setPalette(usual); });
        QPalette page = usual;
        page.setColor(QPalette::Window, palette::background());
        QApplication::setPalette(page);
        auto view = openSettings();
        const auto readable = [](QLabel* label) {
            label->ensurePolished();
            return palette::contrast(label->palette().color(QPalette::WindowText), palette::background()) >= 4.5;
        };
        auto* value = find<QLabel>(*view, "settingsICloudStatusValue");
        QCOMPARE(value->text(), SettingsView::syncStatusText(status));
        QVERIFY(readable(value));
        QVERIFY(readable(find<QLabel>(*view, "settingsFeedbackHint")));
        QVERIFY(readable(find<QLabel>(*view, "settingsHealthCheckStatus")));
        QVERIFY(find<QLabel>(*view, "settingsDatabaseHealthValue")->text() != QString());
        QVERIFY(readable(find<QLabel>(*view, "settingsDatabaseHealthValue")));
        const QList<QLabel*> labels = value->parentWidget()->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [&status](QLabel* dot) {
            return dot->size() == QSize(8, 8)
                && dot->styleSheet().contains(palette::css(SettingsView::syncStatusColor(status)));
        }));
        UserDefaults::standard().setValue(QStringLiteral("syncFolderLastSyncError"), QStringLiteral("Disk full"));
        QVERIFY(readable(find<QLabel>(*view, "settingsLastSyncError")));
        signIn();
        view->selectSection(Section::account);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        auto* remove = find<QPushButton>(*view, "settingsDeleteAccountButton");
        QVERIFY(remove->isVisible());
        const QColor fill
            = view->grab().toImage().pixelColor(remove->mapTo(view.get(), QPoint(remove->width() / 2, 4)));
        QVERIFY2(palette::contrast(remove->palette().color(QPalette::ButtonText), fill) >= 4.5,
            qPrintable(
                QStringLiteral("%1 on %2").arg(remove->palette().color(QPalette::ButtonText).name(), fill.name())));
    }

    void healthTextsAndColours_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("severity");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("colour");
        using Kind = DatabaseHealthStatus::Kind;
        using Severity = DatabaseHealthStatus::CorruptionSeverity;
        QTest::newRow("healthy") << int(Kind::healthy) << 0 << "Healthy"
                                 << "green";
        QTest::newRow("checking") << int(Kind::checking) << 0 << "Checking..."
                                  << "orange";
        QTest::newRow("minor") << int(Kind::corruptionDetected) << int(Severity::minor) << "Issues Detected"
                               << "red";
        QTest::newRow("critical") << int(Kind::corruptionDetected) << int(Severity::critical) << "Critically Corrupted"
                                  << "red";
        QTest::newRow("repaired") << int(Kind::repairSucceeded) << 0 << "Repaired"
                                  << "green";
        QTest::newRow("failed") << int(Kind::repairFailed) << 0 << "Repair Failed"
                                << "red";
    }
    void healthTextsAndColours()
    {
        QFETCH(int, kind);
        QFETCH(int, severity);
        QFETCH(QString, text);
        QFETCH(QString, colour);
        DatabaseHealthStatus health;
        health.kind = DatabaseHealthStatus::Kind(kind);
        health.severity = DatabaseHealthStatus::CorruptionSeverity(severity);
        health.reason = QStringLiteral("secret detail");
        QCOMPARE(SettingsView::databaseHealthText(health), text);
        const QColor shown = SettingsView::databaseHealthColor(health);
        const QString name = shown.green() > 150 && shown.red() < 100 ? "green"
            : shown.green() > 100                                     ? "orange"
                                                                      : "red";
        QCOMPARE(name, colour);
        CloudKitSyncStatus error;
        error.kind = CloudKitSyncStatus::Kind::error;
        error.message = QStringLiteral("iCloud is restricted");
        QCOMPARE(SettingsView::syncStatusText(error), QStringLiteral("Error: iCloud is restricted"));
    }

    void lastSyncReadsAsTimeElapsed_data()
    {
        QTest::addColumn<int>("secondsAgo");
        QTest::addColumn<QString>("shown");
        QTest::newRow("now") << 20 << "Just now";
        QTest::newRow("minutes") << 5 * 60 + 10 << "5 min. ago";
        QTest::newRow("a day") << 25 * 3600 << "1 day ago";
        QTest::newRow("days") << 3 * 86400 + 60 << "3 days ago";
    }
    void lastSyncReadsAsTimeElapsed()
    {
        QFETCH(int, secondsAgo);
        QFETCH(QString, shown);
        m_store->setLastSyncDate(QDateTime::currentDateTime().addSecs(-secondsAgo));
        const auto forget = qScopeGuard([this] { m_store->setLastSyncDate(std::nullopt); });
        auto view = openSettings();
        QCOMPARE(find<QLabel>(*view, "settingsLastSyncValue")->text(), shown);
    }

    void lastStartedHealthCheckDecides()
    {
        signIn();
        m_backend.onSequence("GET", "/api/health/protected",
            { FakeResponse::json(QJsonObject { { "status", "ok" } }, 200).after(1200),
                FakeResponse::text("Service down", 503).after(100) });
        auto view = openSettings();
        view->selectSection(Section::tools);
        QSignalSpy finished(sharedURLSession(), &QNetworkAccessManager::finished);
        view->runAuthenticatedHealthCheck();
        QCOMPARE(view->healthCheckStatus(), QStringLiteral("Checking..."));
        view->runAuthenticatedHealthCheck();
        QTRY_COMPARE(view->healthCheckStatus(), QStringLiteral("Error: Status code 503 - Service down"));
        // The first, slower answer arrives later and changes nothing.
        QTRY_COMPARE(finished.size(), 2);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(view->healthCheckStatus(), QStringLiteral("Error: Status code 503 - Service down"));

        m_auth->setAccessToken(QString());
        view->runAuthenticatedHealthCheck();
        QCOMPARE(view->healthCheckStatus(), QStringLiteral("Error: Authentication token not available"));
    }

    // A failed check's reply, long and holding a word longer than a line, shows whole inside the pane at the
    // smallest window: it widened the page past the pane's edge, and a long reply lost its last lines.
    void longHealthCheckReplyShowsWholeInThePane()
    {
        signIn();
        const QByteArray reply = QByteArray("upstream connect error or disconnect reset before headers ").repeated(3)
            + QByteArray(120, 'x');
        m_backend.on("GET", "/api/health/protected", FakeResponse::text(reply, 502));
        auto view = openSettings();
        view->resize(view->minimumSize());
        view->selectSection(Section::tools);
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        view->runAuthenticatedHealthCheck();
        const QString status = QStringLiteral("Error: Status code 502 - ") + QString::fromLatin1(reply);
        QTRY_COMPARE(view->healthCheckStatus(), status);
        auto* label = find<QLabel>(*view, "settingsHealthCheckStatus");
        QCOMPARE(label->text(), QStringLiteral("Status: ") + status);
        auto* page = find<QScrollArea>(*view, "settingsToolsPage");
        QTRY_VERIFY(page->widget()->width() <= page->viewport()->width());
        QVERIFY(label->mapTo(page->viewport(), QPoint(label->width(), 0)).x() <= page->viewport()->width());
        QTRY_VERIFY(label->height() >= label->heightForWidth(label->width()));
        QVERIFY(label->height() > 3 * label->fontMetrics().height());
    }

    // A check answered 401 says so and hands the session to the authentication-failure handling.
    void unauthorizedHealthCheckStartsSessionRecovery()
    {
        signIn();
        m_backend.on("GET", "/api/health/protected", FakeResponse::empty(401));
        auto view = openSettings();
        view->selectSection(Section::tools);
        view->runAuthenticatedHealthCheck();
        QTRY_COMPARE(view->healthCheckStatus(), QStringLiteral("Error: Authentication failed. Please sign in again."));
        QTRY_VERIFY(m_auth->lastAuthFailureTime());
    }

    void failedResetClearsTheStoreFlags()
    {
        // A store without a file cannot be reset; the flags it may have set are cleared before the alert.
        SharedPersistenceController memory(true, QString());
        memory.setRequiresAppRestart(true);
        SettingsView view(*m_auth, memory);
        view.show();
        view.resetLocalDatabase();
        QTRY_VERIFY(openAlert(QStringLiteral("settingsDatabaseResetErrorAlert")));
        QCOMPARE(openAlert(QStringLiteral("settingsDatabaseResetErrorAlert"))->informativeText(),
            QStringLiteral("Could not find store URL"));
        QVERIFY(!memory.requiresAppRestart());
        QVERIFY(!memory.isDatabaseBeingRecreated());
        QVERIFY(!view.isResettingDatabase());
        QVERIFY(find<QPushButton>(view, "settingsFixICloudButton")->isEnabled());
        QVERIFY(press(QStringLiteral("settingsDatabaseResetErrorAlert"), QStringLiteral("OK")));
    }

    // A fix that cannot reach the mirror folder offers to delete the local notes; Return answers Cancel.
    void returnOnTheResetOfferKeepsTheNotes()
    {
        const auto restore = mirrorFolderFromEnvironment(m_dir.filePath(QStringLiteral("no-such-folder")));
        ManualClock clock; // the fix's waits for the mirror pass at once
        auto store = startController(m_dir.filePath(QStringLiteral("resetOffer")), &clock);
        SettingsView view(*m_auth, *store);
        view.show();
        QTest::mouseClick(find<QPushButton>(view, "settingsFixICloudButton"), Qt::LeftButton);
        QVERIFY(advanceUntil(
            clock, [] { return openAlert(QStringLiteral("settingsResetDatabaseAlert")) != nullptr; }, 0.05));

        QTest::keyClick(openAlert(QStringLiteral("settingsResetDatabaseAlert")), Qt::Key_Return);
        QTRY_VERIFY(!openAlert(QStringLiteral("settingsResetDatabaseAlert")));
        QVERIFY(!view.isResettingDatabase());
        QVERIFY(!store->isDatabaseBeingRecreated());
        QVERIFY(QFileInfo::exists(m_dir.filePath(QStringLiteral("resetOffer/PendraNotes.sqlite"))));
    }

    // Settings closed while "Delete & Restore" runs still offer the restart it calls for, over the window they
    // were opened from, and "Restart" there still ends the app.
    void resetOutcomeAfterTheSettingsClosedIsStillTold()
    {
        const QString mirror = m_dir.filePath(QStringLiteral("resetClosedMirror"));
        QVERIFY(QDir().mkpath(mirror));
        const auto restore = mirrorFolderFromEnvironment(mirror);
        ManualClock clock; // the reset's wait before the files go passes when the test moves it on
        auto store = startController(m_dir.filePath(QStringLiteral("resetClosedStore")), &clock);
        QWidget host;
        host.show();
        QPointer<SettingsView> view = new SettingsView(*m_auth, *store, &host);
        view->setAttribute(Qt::WA_DeleteOnClose);
        int terminations = 0;
        view->setTerminateHandler([&terminations] { ++terminations; });
        view->open();
        view->resetLocalDatabase();
        view->reject();
        QTRY_VERIFY(!view);

        QVERIFY(advanceUntil(
            clock, [] { return openAlert(QStringLiteral("settingsRestartRequiredAlert")) != nullptr; }, 0.05));
        QCOMPARE(openAlert(QStringLiteral("settingsRestartRequiredAlert"))->parentWidget(), &host);
        QVERIFY(store->requiresAppRestart());
        QCOMPARE(terminations, 0);
        QVERIFY(press(QStringLiteral("settingsRestartRequiredAlert"), QStringLiteral("Restart")));
        QCOMPARE(terminations, 1);
    }

    // The fix takes seconds; the settings closed meanwhile, its outcome is told over the window they were opened
    // from, where it went unseen (and with it a rebuilt store's call to restart).
    void fixOutcomeAfterTheSettingsClosedIsStillTold_data()
    {
        QTest::addColumn<bool>("mirrorReachable");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("message");
        QTest::newRow("fixed") << true << "iCloud Sync Fixed"
                               << "All repair steps completed successfully.";
        QTest::newRow("not fixed") << false << "Unable to Fix iCloud Sync"
                                   << "Simple fixes completed but sync";
    }
    void fixOutcomeAfterTheSettingsClosedIsStillTold()
    {
        QFETCH(bool, mirrorReachable);
        QFETCH(QString, heading);
        QFETCH(QString, message);
        const QString mirror = m_dir.filePath(QStringLiteral("fixMirror-") + QTest::currentDataTag());
        if (mirrorReachable)
            QVERIFY(QDir().mkpath(mirror));
        const auto restore = mirrorFolderFromEnvironment(mirror);
        ManualClock clock; // the fix's waits for the mirror pass at once
        auto store = startController(m_dir.filePath(QStringLiteral("fixStore-") + QTest::currentDataTag()), &clock);
        QWidget host;
        host.show();
        QPointer<SettingsView> view = new SettingsView(*m_auth, *store, &host);
        view->setAttribute(Qt::WA_DeleteOnClose);
        view->open();
        view->fixICloudIssues();
        view->reject();
        QTRY_VERIFY(!view);

        QVERIFY(advanceUntil(
            clock, [] { return openAlert(QStringLiteral("settingsSyncRepairAlert")) != nullptr; }, 0.05));
        QMessageBox* outcome = openAlert(QStringLiteral("settingsSyncRepairAlert"));
        QCOMPARE(outcome->parentWidget(), &host);
        QCOMPARE(outcome->text(), heading);
        QVERIFY2(outcome->informativeText().startsWith(message), qPrintable(outcome->informativeText()));
        QVERIFY(press(QStringLiteral("settingsSyncRepairAlert"), QStringLiteral("OK")));
    }

    // Settings opened again while a fix from an earlier showing still runs show it running, and offer no second
    // fix, which the store would only turn away as "already in progress", until it has ended.
    void settingsOpenedAgainShowTheFixGoingOn()
    {
        const QString mirror = m_dir.filePath(QStringLiteral("fixAgainMirror"));
        QVERIFY(QDir().mkpath(mirror));
        const auto restore = mirrorFolderFromEnvironment(mirror);
        ManualClock clock; // the fix waits on this clock, so it runs until the test moves it on
        auto store = startController(m_dir.filePath(QStringLiteral("fixAgainStore")), &clock);
        QWidget host;
        host.show();
        QPointer<SettingsView> first = new SettingsView(*m_auth, *store, &host);
        first->setAttribute(Qt::WA_DeleteOnClose);
        first->open();
        first->fixICloudIssues();
        first->reject();
        QTRY_VERIFY(!first);

        SettingsView again(*m_auth, *store);
        again.show();
        auto* fix = find<QPushButton>(again, "settingsFixICloudButton");
        auto* progress = find<QWidget>(again, "settingsSyncProgress");
        auto* integrity = find<QPushButton>(again, "settingsCheckIntegrityButton");
        QVERIFY(!fix->isEnabled());
        QVERIFY(progress->isVisible());
        QVERIFY(!integrity->isEnabled());

        QVERIFY(advanceUntil(
            clock, [] { return openAlert(QStringLiteral("settingsSyncRepairAlert")) != nullptr; }, 0.05));
        QVERIFY(fix->isEnabled());
        QVERIFY(!progress->isVisible());
        QVERIFY(integrity->isEnabled());
        QVERIFY(press(QStringLiteral("settingsSyncRepairAlert"), QStringLiteral("OK")));
    }

    void closedWindowIgnoresLateAnswers()
    {
        signIn();
        m_backend.on("POST", "/api/feedback", FakeResponse::json(QJsonObject { { "success", true } }).after(300));
        auto view = openSettings();
        view->selectSection(Section::sendFeedback);
        find<QPlainTextEdit>(*view, "settingsFeedbackEditor")->setPlainText(QStringLiteral("Long enough message"));
        view->beginFeedbackSubmission();
        QVERIFY(view->isSubmittingFeedback());
        QTRY_COMPARE(m_backend.requests("POST", "/api/feedback").size(), 1);
        // Closed while the answer is on its way: the request goes with the window, nothing is shown.
        view.reset();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QVERIFY(!openAlert(QStringLiteral("settingsFeedbackAlert")));
    }
};

QTEST_MAIN(TestSettingsView)
#include "tst_settingsview.moc"
