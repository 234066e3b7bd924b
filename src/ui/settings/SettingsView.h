#pragma once

#include "platform/Clock.h"
#include "platform/RequestHandle.h"
#include "meetings/MeetingRecordingPreference.h"

#include <QColor>
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <optional>
#include <utility>

class QAbstractButton;
class QComboBox;
class QLabel;
class QLineEdit;
class QMessageBox;
class QPlainTextEdit;
class QPushButton;
class QScrollArea;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;
class QWindow;

namespace pendra {

class BusyButtonIcon;
class SegmentedControl;
class SharedAuthManager;
class SharedPersistenceController;
class ThemeColorDropdown;
class ToggleSwitch;
struct CloudKitFixResult;
struct CloudKitSyncStatus;
struct DatabaseHealthStatus;

// The settings window: a sidebar of sections and the page of the selected one. Every control writes its
// user-defaults key (or the theme manager) at once; the screen state (selected section, progress flags,
// alerts, form fields) is made fresh for each showing and is gone when the window closes. Shown as a
// window-modal sheet over the main window; always opens on General.
class SettingsView : public QDialog {
    Q_OBJECT
public:
    enum class SettingsSection { general, account, helpCenter, sendFeedback, tools, obsidian };
    enum class FeedbackCategory { bug, feature, general, other };

    static QList<SettingsSection> allSections();
    static QString rawValue(SettingsSection section);
    static std::optional<SettingsSection> sectionFromRawValue(const QString& raw);
    // The sections the sidebar lists: every one but tools.
    static QList<SettingsSection> sidebarSections();
    // "settings" + the raw value without blanks + "Section".
    static QString sectionIdentifier(SettingsSection section);

    static QList<FeedbackCategory> allFeedbackCategories();
    static QString rawValue(FeedbackCategory category);
    static std::optional<FeedbackCategory> feedbackCategoryFromRawValue(const QString& raw);
    static QString label(FeedbackCategory category);

    // The stored text of a meeting key shown as a preference: exactly "always" or "never", else ask.
    static MeetingRecordingPreference meetingPreference(const QString& stored);
    static QString meetingPreferenceLabel(MeetingRecordingPreference preference);

    // The 30 transcription languages: code and label, in the picker's order.
    static const QList<std::pair<QString, QString>>& transcriptionLanguages();

    // The vault folder the stored bookmark names: none without one, or when it names no existing folder.
    static std::optional<QString> obsidianSyncFolderURL();

    // The texts and colours of the store's published state.
    static QString syncStatusText(const CloudKitSyncStatus& status);
    static QColor syncStatusColor(const CloudKitSyncStatus& status);
    static QString databaseHealthText(const DatabaseHealthStatus& health);
    static QColor databaseHealthColor(const DatabaseHealthStatus& health);

    static inline const QString kSupportEmail = QStringLiteral("support@pendra.app");
    // The "mailto:" URL of "Send Email to Support" for the user's e-mail (empty when signed out) at a time.
    static QUrl supportMailURL(const QString& userEmail, const QDateTime& now);
    // The body of a feedback request.
    static QByteArray feedbackRequestBody(
        const QString& message, FeedbackCategory category, const QString& email, const QString& appVersion);

    static QString appVersion();
    static QString appBuild();

    // Tests answer the folder chooser: the folder chosen, or empty for a cancelled dialog.
    using FolderChooser = std::function<QString(QWidget* parent)>;
    static void setFolderChooserForTesting(FolderChooser chooser);
    // Tests see the program and arguments that would open the desktop's notification settings.
    using ProgramStarter = std::function<bool(const QString& program, const QStringList& arguments)>;
    static void setProgramStarterForTesting(ProgramStarter starter);

    // The feedback request's time limit runs on clock.
    SettingsView(SharedAuthManager& authManager, SharedPersistenceController& persistenceController,
        QWidget* parent = nullptr, Clock& clock = Clock::system());
    ~SettingsView() override;

    // True, once the user is told to stop it first, while a recording runs: a repair or reset replaces the notes
    // database, and the words that follow would have no note to go to.
    static bool refuseStoreReplacementWhileRecording(QWidget* parent);

    SettingsSection selectedSection() const { return m_selectedSection; }
    void selectSection(SettingsSection section);
    QWidget* currentPage() const;

    // Actions of the pages, also reachable from tests.
    void signOut();
    void requestAccountDeletion();
    void confirmNotesExported();
    void startAccountDeletion();
    void fixICloudIssues();
    void resetLocalDatabase();
    void resetTutorialAndAlerts();
    void beginFeedbackSubmission();
    void acknowledgeFeedbackAlert();
    void openSupportEmail();
    void runAuthenticatedHealthCheck();
    void runICloudConnectionTest();
    void runDatabaseIntegrityCheck();
    void runDatabaseRepair();
    void sendTestNotification();
    void openNotificationSettings();
    void chooseObsidianSyncFolder();
    void chooseCloudMirrorFolder();
    void openSyncFolderInFinder();
    void requestVaultSyncNow();

    // Screen state.
    bool isDeletingAccount() const { return m_isDeletingAccount; }
    bool isFixingSync() const { return m_isFixingSync; }
    bool isResettingDatabase() const { return m_isResettingDatabase; }
    bool isSubmittingFeedback() const { return m_isSubmittingFeedback; }
    QString healthCheckStatus() const { return m_healthCheckStatus; }
    QString cloudKitTestStatus() const { return m_cloudKitTestStatus; }
    QString databaseHealthCheckStatus() const { return m_databaseHealthCheckStatus; }
    QString feedbackAlertTitle() const { return m_feedbackAlertTitle; }
    QString feedbackAlertMessage() const { return m_feedbackAlertMessage; }
    QString deleteAccountErrorMessage() const { return m_deleteAccountErrorMessage; }
    FeedbackCategory feedbackCategory() const { return m_feedbackCategory; }

    QSize sizeHint() const override { return { 900, 640 }; }
    void setVisible(bool visible) override;
    // The least size on a screen that has room for it; a smaller screen's free area bounds it.
    static constexpr QSize kLeastSize { 800, 560 };

    // "Restart" after a database reset: the host ends the application through its quit path. Held apart from
    // these settings' signals, since a reset that ends after they closed still offers it over their window.
    void setTerminateHandler(std::function<void()> handler) { m_terminate = std::move(handler); }

signals:
    void selectedSectionChanged(SettingsView::SettingsSection section);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildSidebar();
    QWidget* buildGeneralPage();
    QWidget* buildAccountPage();
    QWidget* buildHelpCenterPage();
    QWidget* buildFeedbackPage();
    QWidget* buildToolsPage();
    QWidget* buildObsidianPage();
    QWidget* buildSyncAndICloudSection();

    QScrollArea* scrollPage(QWidget* content);
    ToggleSwitch* defaultsToggle(const QString& text, const QString& key, bool fallback, const char* objectName);
    SegmentedControl* meetingRow(QVBoxLayout* body, const QString& name, const QString& bundleId);
    QMessageBox* alert(const QString& objectName, const QString& title, const QString& message);

    void refreshSidebar();
    void refreshAccount();
    void refreshGeneral();
    void refreshSync();
    void refreshFeedback();
    void refreshTools();
    void refreshObsidian();
    void elideSyncFolderPath();
    void refreshTheme();

    void finishAccountDeletion(const std::optional<QString>& error);
    void handleFeedbackReply(int status, const QByteArray& body, const std::optional<QString>& transportError);
    // The result alert's title and message for an answer (status 0: none) or a transport failure.
    static std::pair<QString, QString> feedbackAlertText(
        int status, const QByteArray& body, const std::optional<QString>& transportError);
    void showFeedbackAlert();
    void finishICloudFix(const CloudKitFixResult& result);
    // The heading and message a fix's outcome is told with, where it does not offer the reset.
    static std::pair<QString, QString> syncRepairOutcome(const CloudKitFixResult& result);
    void showSyncRepairAlert();
    static void openSyncRepairAlert(QWidget* parent, const QString& title, const QString& message);
    void showNuclearOptionAlert();
    static void openRestartRequiredAlert(QWidget* parent, const std::function<void()>& terminate);
    static void openDatabaseResetErrorAlert(QWidget* parent, const QString& message);
    void showDeleteAccountErrorAlert();
    static void openDeleteAccountErrorAlert(QWidget* parent, const QString& message);
    void showResetTutorialAlert();

    SharedAuthManager& m_authManager;
    SharedPersistenceController& m_persistenceController;
    Clock& m_clock;
    QPointer<QWindow> m_presentingWindow;
    std::function<void()> m_terminate;

    // Screen state, fresh for each showing.
    SettingsSection m_selectedSection = SettingsSection::general;
    QString m_healthCheckStatus = QStringLiteral("Not checked");
    QString m_cloudKitTestStatus = QStringLiteral("Ready to test");
    QString m_databaseHealthCheckStatus = QStringLiteral("Ready to check");
    bool m_isFixingSync = false;
    bool m_isResettingDatabase = false;
    QString m_nuclearOptionMessage;
    QString m_syncRepairAlertTitle;
    QString m_syncRepairAlertMessage;
    FeedbackCategory m_feedbackCategory = FeedbackCategory::general;
    bool m_isSubmittingFeedback = false;
    QString m_feedbackAlertTitle;
    QString m_feedbackAlertMessage;
    // The message as it was sent: a thank-you clears only that, never one typed while it was on its way.
    QString m_sentFeedbackMessage;
    QString m_deleteAccountErrorMessage;
    bool m_isDeletingAccount = false;
    int m_healthCheckGeneration = 0;
    RequestHandle m_feedbackRequest;

    // Widgets.
    QStackedWidget* m_pages = nullptr;
    QList<std::pair<SettingsSection, QAbstractButton*>> m_sidebarRows;
    QWidget* m_signOutBlock = nullptr;
    QList<std::pair<SettingsSection, QWidget*>> m_pageWidgets;

    SegmentedControl* m_appearancePicker = nullptr;
    ThemeColorDropdown* m_themeColorDropdown = nullptr;
    QList<std::pair<QString, SegmentedControl*>> m_meetingPickers;
    QComboBox* m_languagePicker = nullptr;
    QList<std::tuple<ToggleSwitch*, QString, bool>> m_defaultsToggles;

    QLabel* m_iCloudStatus = nullptr;
    QLabel* m_iCloudDot = nullptr;
    QLabel* m_databaseHealth = nullptr;
    QLabel* m_databaseDot = nullptr;
    QLabel* m_lastSync = nullptr;
    QPushButton* m_fixICloudButton = nullptr;
    QLabel* m_mirrorFolder = nullptr;
    QLabel* m_mirrorFolderCaption = nullptr;
    QPushButton* m_chooseMirrorFolderButton = nullptr;
    QWidget* m_syncProgress = nullptr;
    QLabel* m_syncCaption = nullptr;

    QWidget* m_avatar = nullptr;
    QLabel* m_userName = nullptr;
    QLabel* m_userEmail = nullptr;
    QLabel* m_notSignedIn = nullptr;
    QPushButton* m_signInButton = nullptr;
    QWidget* m_dangerZone = nullptr;
    QToolButton* m_deletionGuideToggle = nullptr;
    QLabel* m_deletionGuide = nullptr;
    QPushButton* m_deleteAccountButton = nullptr;
    BusyButtonIcon* m_deleteAccountBusy = nullptr;

    SegmentedControl* m_feedbackCategoryPicker = nullptr;
    QPlainTextEdit* m_feedbackEditor = nullptr;
    QLabel* m_feedbackHint = nullptr;
    QLineEdit* m_feedbackEmail = nullptr;
    QPushButton* m_sendFeedbackButton = nullptr;
    BusyButtonIcon* m_sendFeedbackBusy = nullptr;

    QLabel* m_healthCheckLabel = nullptr;
    QLabel* m_cloudKitTestLabel = nullptr;
    QLabel* m_databaseToolHealth = nullptr;
    QPushButton* m_repairDatabaseButton = nullptr;
    QPushButton* m_checkIntegrityButton = nullptr;
    QLabel* m_databaseCheckLabel = nullptr;

    QLabel* m_folderCaption = nullptr;
    QPushButton* m_folderPath = nullptr;
    QLabel* m_noFolder = nullptr;
    ToggleSwitch* m_autoSyncToggle = nullptr;
    QLabel* m_lastSynced = nullptr;
    QLabel* m_lastSyncError = nullptr;
    QPushButton* m_chooseFolderButton = nullptr;
    QPushButton* m_syncNowButton = nullptr;
};

} // namespace pendra
