#include "ui/settings/SettingsView.h"

#include "audio/ProcessTapRecorder.h"
#include "backend/BackendConfiguration.h"
#include "backend/BackendRequest.h"
#include "backend/HealthCheckService.h"
#include "meetings/NotificationHelper.h"
#include "platform/CloudMirror.h"
#include "platform/BundleConfig.h"
#include "platform/Console.h"
#include "platform/Graphemes.h"
#include "platform/LocaleDates.h"
#include "platform/NotificationCenter.h"
#include "platform/PendingCall.h"
#include "platform/UserDefaults.h"
#include "session/SharedAuthManager.h"
#include "store/SharedPersistenceController.h"
#include "summaries/LLMTranscriber.h"
#include "ui/chat/UrlOpener.h"
#include "ui/common/NamingToolTip.h"
#include "ui/common/PlainToolTip.h"
#include "ui/common/AlertBox.h"
#include "ui/common/FlowLayout.h"
#include "ui/common/FocusWithin.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/LiteralLabel.h"
#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemedComboBox.h"
#include "ui/common/ToggleSwitch.h"
#include "ui/common/ScreenFit.h"
#include "ui/notes_list/BreakAnywhereLabel.h"
#include "ui/notes_list/NotesListModel.h"
#include "ui/settings/BusyButtonIcon.h"
#include "ui/settings/SegmentedControl.h"
#include "ui/settings/SettingsSidebarRow.h"
#include "ui/settings/ThemeColorDropdown.h"
#include "vault_sync/PendraFolderSyncService.h"
#include "workspace/ReviewPrompt.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QNetworkReply>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QProcess>
#include <QProgressBar>
#include <QAbstractButton>
#include <QPushButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QSysInfo>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include <tuple>

namespace pendra {

namespace {

    const QString kShowTags = QStringLiteral("showTags");
    const QString kShowSourceURL = QStringLiteral("showSourceURL");
    const QString kShowLiveCaptions = QStringLiteral("showLiveCaptions");
    const QString kShowRecordingWidget = QStringLiteral("showRecordingWidget");
    const QString kIncludeYouTubeTimestamps = QStringLiteral("includeYouTubeTimestamps");
    const QString kTranscriptionLanguage = QStringLiteral("transcriptionLanguage");
    const QString kStartWithRecording = QStringLiteral("pendra.newNoteFlow.startWithRecordingByDefault");
    const QString kHasConfiguredNewNoteFlow = QStringLiteral("pendra.newNoteFlow.hasConfiguredMode");
    const QString kAutoSyncEnabled = QStringLiteral("syncFolderAutoSyncEnabled");
    const QString kLastSyncTimestamp = QStringLiteral("syncFolderLastSyncTimestamp");
    const QString kLastSyncError = QStringLiteral("syncFolderLastSyncError");
    const QString kThankYou = QStringLiteral("Thank You!");

    SettingsView::FolderChooser& folderChooser()
    {
        static SettingsView::FolderChooser chooser;
        return chooser;
    }
    SettingsView::ProgramStarter& programStarter()
    {
        static SettingsView::ProgramStarter starter;
        return starter;
    }

    // Labels carry outside text (names, paths, server messages): always plain.
    QLabel* text(const QString& content, int size = 13, QFont::Weight weight = QFont::Normal, QWidget* parent = nullptr)
    {
        auto* label = new QLabel(content, parent);
        label->setTextFormat(Qt::PlainText);
        label->setFont(pixelFont(size, weight));
        return label;
    }
    QLabel* title2(const QString& content)
    {
        return text(content, 20, QFont::DemiBold);
    }
    QLabel* headline(const QString& content)
    {
        return text(content, 14, QFont::DemiBold);
    }
    QLabel* caption(const QString& content)
    {
        QLabel* label = text(content, 11);
        label->setWordWrap(true);
        label->setProperty("secondaryText", true);
        return label;
    }
    QLabel* callout(const QString& content, bool secondary = true)
    {
        QLabel* label = text(content, 13);
        label->setWordWrap(true);
        if (secondary)
            label->setProperty("secondaryText", true);
        return label;
    }

    QVBoxLayout* column(QWidget* parent, int spacing, int margin = 0)
    {
        auto* layout = new QVBoxLayout(parent);
        layout->setSpacing(spacing);
        layout->setContentsMargins(margin, margin, margin, margin);
        layout->setAlignment(Qt::AlignTop);
        return layout;
    }

    // A group: its title in the headline font over its body.
    QVBoxLayout* group(QVBoxLayout* page, const QString& title, int bodySpacing = 12)
    {
        auto* box = new QWidget;
        auto* layout = column(box, 16);
        layout->addWidget(headline(title));
        auto* body = new QVBoxLayout;
        body->setSpacing(bodySpacing);
        body->setContentsMargins(0, 0, 0, 0);
        layout->addLayout(body);
        page->addWidget(box);
        return body;
    }

    QHBoxLayout* labelledRow(QVBoxLayout* body, const QString& label, int labelWidth, QWidget* control)
    {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        QLabel* name = text(label);
        // The labels' column: as wide as the longest label in a wide font, where a fixed width cut it off.
        name->setMinimumWidth(labelWidth);
        // The label names its control for a screen reader, which otherwise reads a drop-down only as the option
        // it holds ("English").
        name->setBuddy(control);
        row->addWidget(name);
        row->addWidget(control);
        row->addStretch(1);
        body->addLayout(row);
        return row;
    }

    QPushButton* borderedButton(const QString& label, const char* objectName)
    {
        auto* button = new QPushButton(label);
        button->setObjectName(QLatin1String(objectName));
        button->setCursor(Qt::PointingHandCursor);
        button->setProperty("bordered", true);
        return button;
    }

    QWidget* busyIndicator()
    {
        auto* bar = new QProgressBar;
        bar->setRange(0, 0);
        bar->setTextVisible(false);
        bar->setFixedSize(60, 6);
        return bar;
    }

    // A control disabled while it holds the keyboard hands it on to the next control of the window, round to the
    // close button, lit, where the next Space closed the settings: the page around it keeps it instead.
    void setEnabledKeepingKeyboard(QWidget* control, bool enabled)
    {
        if (!enabled && control->parentWidget())
            keepKeyboardFrom(control, control->parentWidget());
        control->setEnabled(enabled);
    }

    QString percentEncodeQuery(const QString& text)
    {
        // What RFC 3986 allows in a query stays, except "&", "=", "?" and "+", which would end or bend a
        // field of the mailto: URL.
        return QString::fromLatin1(QUrl::toPercentEncoding(text, "-._~!$'()*,;:@/"));
    }

    // The avatar of the account page: an accent circle with the initial, or the person symbol.
    class Avatar : public QWidget {
    public:
        explicit Avatar(QWidget* parent = nullptr)
            : QWidget(parent)
        {
            setFixedSize(36, 36);
            setObjectName(QStringLiteral("settingsAccountAvatar"));
        }
        bool signedIn = false;
        QString initial;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            if (!signedIn) {
                symbols::paint(
                    painter, QStringLiteral("person-circle-fill"), QRectF(rect()), ThemeManager::themeAccent());
                return;
            }
            painter.setPen(Qt::NoPen);
            painter.setBrush(ThemeManager::themeAccent());
            painter.drawEllipse(rect());
            painter.setPen(palette::textOnAccent());
            painter.setFont(pixelFont(14, QFont::DemiBold));
            painter.drawText(rect(), Qt::AlignCenter, initial);
        }
    };

    // One line of outside text (a name, an address, a path) that gives way to its row: shortened with an
    // ellipsis where the row is narrower, whole in its tooltip, so it never pushes the page past the
    // pane's edge and cuts off everything beside and below it.
    class ElidedLabel : public QLabel {
    public:
        explicit ElidedLabel(Qt::TextElideMode mode, int size = 13, QFont::Weight weight = QFont::Normal)
            : m_mode(mode)
        {
            setTextFormat(Qt::PlainText);
            setFont(pixelFont(size, weight));
            setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        }
        QString fullText() const { return m_fullText; }
        void setFullText(const QString& text)
        {
            m_fullText = text;
            setAccessibleName(text);
            setToolTip(plainToolTip(text));
            fit();
        }

    protected:
        void resizeEvent(QResizeEvent* event) override
        {
            QLabel::resizeEvent(event);
            fit();
        }
        // What is selected of a shortened text is the shortened text: copying it gives the whole text instead,
        // so a copied path is one that can be used.
        void keyPressEvent(QKeyEvent* event) override
        {
            if (isShortened() && hasSelectedText() && event->matches(QKeySequence::Copy)) {
                QGuiApplication::clipboard()->setText(m_fullText);
                event->accept();
                return;
            }
            QLabel::keyPressEvent(event);
        }
        void contextMenuEvent(QContextMenuEvent* event) override
        {
            if (!isShortened() || !(textInteractionFlags() & Qt::TextSelectableByMouse)) {
                QLabel::contextMenuEvent(event);
                return;
            }
            QMenu menu(this);
            QAction* copy = menu.addAction(QStringLiteral("Copy"));
            copy->setEnabled(hasSelectedText());
            connect(copy, &QAction::triggered, this, [this] { QGuiApplication::clipboard()->setText(m_fullText); });
            connect(menu.addAction(QStringLiteral("Select All")), &QAction::triggered, this,
                [this] { setSelection(0, int(text().size())); });
            menu.exec(event->globalPos());
        }
        void changeEvent(QEvent* event) override
        {
            QLabel::changeEvent(event);
            if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
                fit();
        }

    private:
        bool isShortened() const { return text() != m_fullText; }
        void fit()
        {
            const QString shown = fontMetrics().elidedText(m_fullText, m_mode, std::max(0, contentsRect().width()));
            if (shown != text())
                setText(shown);
        }

        Qt::TextElideMode m_mode;
        QString m_fullText;
    };

    // A small filled circle in a status colour.
    QLabel* statusDot()
    {
        auto* dot = new QLabel;
        dot->setFixedSize(8, 8);
        return dot;
    }
    // A status colour as text on the page, shaded just as far as it reads: green and orange on the light page
    // fall to 2:1 otherwise. The dot beside it keeps the colour itself.
    QColor statusInk(const QColor& colour)
    {
        return palette::readableOn(colour, palette::background());
    }
    void paintStatus(QLabel* dot, QLabel* label, const QString& value, const QColor& colour)
    {
        if (auto* elided = dynamic_cast<ElidedLabel*>(label))
            elided->setFullText(value);
        else
            label->setText(value);
        label->setStyleSheet(QStringLiteral("color: %1;").arg(palette::css(statusInk(colour))));
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;").arg(palette::css(colour)));
    }

    const QColor kGreen(52, 199, 89);
    const QColor kOrange(255, 149, 0);
    const QColor kRed(255, 59, 48);

} // namespace

// MARK: Values

QList<SettingsView::SettingsSection> SettingsView::allSections()
{
    return { SettingsSection::general, SettingsSection::account, SettingsSection::helpCenter,
        SettingsSection::sendFeedback, SettingsSection::tools, SettingsSection::obsidian };
}

QString SettingsView::rawValue(SettingsSection section)
{
    switch (section) {
    case SettingsSection::general:
        return QStringLiteral("General");
    case SettingsSection::account:
        return QStringLiteral("Account");
    case SettingsSection::helpCenter:
        return QStringLiteral("Help Center");
    case SettingsSection::sendFeedback:
        return QStringLiteral("Send feedback");
    case SettingsSection::tools:
        return QStringLiteral("Tools");
    case SettingsSection::obsidian:
        return QStringLiteral("Obsidian");
    }
    return {};
}

std::optional<SettingsView::SettingsSection> SettingsView::sectionFromRawValue(const QString& raw)
{
    for (SettingsSection section : allSections())
        if (rawValue(section) == raw)
            return section;
    return std::nullopt;
}

QList<SettingsView::SettingsSection> SettingsView::sidebarSections()
{
    QList<SettingsSection> sections = allSections();
    sections.removeAll(SettingsSection::tools);
    return sections;
}

QString SettingsView::sectionIdentifier(SettingsSection section)
{
    return QStringLiteral("settings") + rawValue(section).remove(QLatin1Char(' ')) + QStringLiteral("Section");
}

QList<SettingsView::FeedbackCategory> SettingsView::allFeedbackCategories()
{
    return { FeedbackCategory::bug, FeedbackCategory::feature, FeedbackCategory::general, FeedbackCategory::other };
}

QString SettingsView::rawValue(FeedbackCategory category)
{
    switch (category) {
    case FeedbackCategory::bug:
        return QStringLiteral("bug");
    case FeedbackCategory::feature:
        return QStringLiteral("feature");
    case FeedbackCategory::general:
        return QStringLiteral("general");
    case FeedbackCategory::other:
        return QStringLiteral("other");
    }
    return {};
}

std::optional<SettingsView::FeedbackCategory> SettingsView::feedbackCategoryFromRawValue(const QString& raw)
{
    for (FeedbackCategory category : allFeedbackCategories())
        if (rawValue(category) == raw)
            return category;
    return std::nullopt;
}

QString SettingsView::label(FeedbackCategory category)
{
    switch (category) {
    case FeedbackCategory::bug:
        return QStringLiteral("Bug Report");
    case FeedbackCategory::feature:
        return QStringLiteral("Feature Request");
    case FeedbackCategory::general:
        return QStringLiteral("General Feedback");
    case FeedbackCategory::other:
        return QStringLiteral("Other");
    }
    return {};
}

MeetingRecordingPreference SettingsView::meetingPreference(const QString& stored)
{
    if (stored == QLatin1String("always"))
        return MeetingRecordingPreference::always;
    if (stored == QLatin1String("never"))
        return MeetingRecordingPreference::never;
    return MeetingRecordingPreference::ask;
}

QString SettingsView::meetingPreferenceLabel(MeetingRecordingPreference preference)
{
    switch (preference) {
    case MeetingRecordingPreference::always:
        return QStringLiteral("Always record");
    case MeetingRecordingPreference::ask:
        return QStringLiteral("Ask");
    case MeetingRecordingPreference::never:
        return QStringLiteral("Never");
    }
    return {};
}

const QList<std::pair<QString, QString>>& SettingsView::transcriptionLanguages()
{
    static const QList<std::pair<QString, QString>> languages = {
        { "multi", "Multilingual (Auto-detect)" },
        { "en", "English" },
        { "en-US", "English (US)" },
        { "en-GB", "English (UK)" },
        { "es", "Spanish" },
        { "es-419", "Spanish (Latin America)" },
        { "fr", "French" },
        { "fr-CA", "French (Canada)" },
        { "de", "German" },
        { "pt", "Portuguese" },
        { "pt-BR", "Portuguese (Brazil)" },
        { "it", "Italian" },
        { "nl", "Dutch" },
        { "pl", "Polish" },
        { "ru", "Russian" },
        { "zh", "Chinese" },
        { "zh-CN", "Chinese (Simplified)" },
        { "zh-TW", "Chinese (Traditional)" },
        { "ja", "Japanese" },
        { "ko", "Korean" },
        { "hi", "Hindi" },
        { "vi", "Vietnamese" },
        { "id", "Indonesian" },
        { "th", "Thai" },
        { "sv", "Swedish" },
        { "da", "Danish" },
        { "no", "Norwegian" },
        { "fi", "Finnish" },
        { "tr", "Turkish" },
        { "uk", "Ukrainian" },
    };
    return languages;
}

std::optional<QString> SettingsView::obsidianSyncFolderURL()
{
    const QByteArray bookmark = UserDefaults::standard().value(PendraFolderSyncService::kBookmarkKey).toByteArray();
    if (bookmark.isEmpty())
        return std::nullopt;
    const QString path = QString::fromUtf8(bookmark);
    // A path that is not absolute does not resolve; one whose folder is gone is stale.
    if (!QDir::isAbsolutePath(path) || !QFileInfo(path).isDir())
        return std::nullopt;
    return path;
}

QString SettingsView::syncStatusText(const CloudKitSyncStatus& status)
{
    using Kind = CloudKitSyncStatus::Kind;
    switch (status.kind) {
    case Kind::unknown:
        return QStringLiteral("Unknown");
    case Kind::syncing:
        return QStringLiteral("Syncing...");
    case Kind::synced:
        return QStringLiteral("Synced");
    case Kind::noNetwork:
        return QStringLiteral("No Network");
    case Kind::notAuthenticated:
        return QStringLiteral("Not Authenticated");
    case Kind::error:
        return QStringLiteral("Error: ") + status.message;
    }
    return {};
}

QColor SettingsView::syncStatusColor(const CloudKitSyncStatus& status)
{
    using Kind = CloudKitSyncStatus::Kind;
    switch (status.kind) {
    case Kind::unknown:
        return palette::secondaryText();
    case Kind::syncing:
        return kOrange;
    case Kind::synced:
        return kGreen;
    default:
        return kRed;
    }
}

QString SettingsView::databaseHealthText(const DatabaseHealthStatus& health)
{
    using Kind = DatabaseHealthStatus::Kind;
    using Severity = DatabaseHealthStatus::CorruptionSeverity;
    switch (health.kind) {
    case Kind::healthy:
        return QStringLiteral("Healthy");
    case Kind::checking:
        return QStringLiteral("Checking...");
    case Kind::repairInProgress:
        return QStringLiteral("Repairing...");
    case Kind::repairSucceeded:
        return QStringLiteral("Repaired");
    case Kind::repairFailed:
        return QStringLiteral("Repair Failed");
    case Kind::loadFailed:
        return QStringLiteral("Could Not Open");
    case Kind::corruptionDetected:
        return health.severity == Severity::minor ? QStringLiteral("Issues Detected")
            : health.severity == Severity::major  ? QStringLiteral("Corrupted")
                                                  : QStringLiteral("Critically Corrupted");
    }
    return {};
}

QColor SettingsView::databaseHealthColor(const DatabaseHealthStatus& health)
{
    using Kind = DatabaseHealthStatus::Kind;
    switch (health.kind) {
    case Kind::healthy:
    case Kind::repairSucceeded:
        return kGreen;
    case Kind::checking:
    case Kind::repairInProgress:
        return kOrange;
    default:
        return kRed;
    }
}

QUrl SettingsView::supportMailURL(const QString& userEmail, const QDateTime& now)
{
    const QStringList lines = {
        QStringLiteral("Hello Pendra Support Team,"),
        QString(),
        QStringLiteral("I need assistance with the following issue:"),
        QString(),
        QStringLiteral("[Please describe your issue here]"),
        QString(),
        QStringLiteral("---"),
        QStringLiteral("App Information:"),
        QStringLiteral("- OS Version: ") + QSysInfo::prettyProductName(),
        QStringLiteral("- User Email: ") + (userEmail.isEmpty() ? QStringLiteral("Not signed in") : userEmail),
        QStringLiteral("- Timestamp: ") + QLocale().toString(now, QLocale::ShortFormat),
        QString(),
        QStringLiteral("Additional details:"),
        QStringLiteral("[Please add any error messages, steps to reproduce, or other relevant information]"),
        QString(),
        QStringLiteral("Thank you for your help!"),
    };
    const QString url = QStringLiteral("mailto:") + kSupportEmail + QStringLiteral("?subject=")
        + percentEncodeQuery(QStringLiteral("Pendra Support Request")) + QStringLiteral("&body=")
        + percentEncodeQuery(lines.join(QLatin1Char('\n')));
    return QUrl(url, QUrl::StrictMode);
}

QByteArray SettingsView::feedbackRequestBody(
    const QString& message, FeedbackCategory category, const QString& email, const QString& appVersion)
{
    QJsonObject body {
        { QStringLiteral("message"), message.trimmed() },
        { QStringLiteral("category"), rawValue(category) },
        { QStringLiteral("platform"), QStringLiteral("linux") },
        { QStringLiteral("appVersion"), appVersion },
        { QStringLiteral("email"), email.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(email) },
    };
    return QJsonDocument(body).toJson(QJsonDocument::Compact);
}

QString SettingsView::appVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral("1.0.0") : version;
}

QString SettingsView::appBuild()
{
    return bundleConfigValue(QStringLiteral("CFBundleVersion")).value_or(QStringLiteral("1"));
}

void SettingsView::setFolderChooserForTesting(FolderChooser chooser)
{
    folderChooser() = std::move(chooser);
}

void SettingsView::setProgramStarterForTesting(ProgramStarter starter)
{
    programStarter() = std::move(starter);
}

// MARK: Window

SettingsView::SettingsView(
    SharedAuthManager& authManager, SharedPersistenceController& persistenceController, QWidget* parent, Clock& clock)
    : QDialog(parent)
    , m_authManager(authManager)
    , m_persistenceController(persistenceController)
    , m_clock(clock)
{
    setObjectName(QStringLiteral("settingsView"));
    setWindowTitle(QStringLiteral("Settings"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(kLeastSize);
    setMaximumSize(1200, 820);
    resize(900, 640);

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(buildSidebar());
    auto* divider = new QWidget(this);
    divider->setObjectName(QStringLiteral("settingsDivider"));
    divider->setFixedWidth(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    row->addWidget(divider);
    m_pages = new QStackedWidget(this);
    m_pages->setObjectName(QStringLiteral("settingsDetailPane"));
    row->addWidget(m_pages, 1);

    const std::pair<SettingsSection, QWidget*> pages[] = {
        { SettingsSection::general, buildGeneralPage() },
        { SettingsSection::account, buildAccountPage() },
        { SettingsSection::helpCenter, buildHelpCenterPage() },
        { SettingsSection::sendFeedback, buildFeedbackPage() },
        { SettingsSection::tools, buildToolsPage() },
        { SettingsSection::obsidian, buildObsidianPage() },
    };
    for (const auto& [section, page] : pages) {
        page->setObjectName(sectionIdentifier(section).replace(QStringLiteral("Section"), QStringLiteral("Page")));
        m_pages->addWidget(page);
        m_pageWidgets.append({ section, page });
    }

    connect(&m_authManager, &SharedAuthManager::isUserSignedInChanged, this, [this] {
        refreshSidebar();
        refreshAccount();
    });
    connect(&m_authManager, &SharedAuthManager::userNameChanged, this, &SettingsView::refreshAccount);
    connect(&m_authManager, &SharedAuthManager::userEmailChanged, this, &SettingsView::refreshAccount);
    connect(&m_authManager, &SharedAuthManager::isDeletingAccountChanged, this, &SettingsView::refreshAccount);
    for (auto signal :
        { &SharedPersistenceController::syncStatusChanged, &SharedPersistenceController::lastSyncDateChanged,
            &SharedPersistenceController::hasCloudKitAuthErrorChanged,
            &SharedPersistenceController::databaseHealthChanged,
            &SharedPersistenceController::repairInProgressChanged })
        connect(&m_persistenceController, signal, this, [this] {
            refreshSync();
            refreshTools();
        });
    connect(&UserDefaults::standard(), &UserDefaults::changed, this, [this](const QString& key) {
        refreshGeneral();
        refreshObsidian();
        if (key == CloudMirror::kSettingKey)
            refreshSync();
    });
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &SettingsView::refreshTheme);
    // "Last Sync" reads as a time elapsed; keep it current.
    auto* ticker = new QTimer(this);
    ticker->setInterval(30000);
    connect(ticker, &QTimer::timeout, this, &SettingsView::refreshSync);
    ticker->start();

    selectSection(SettingsSection::general);
    refreshSidebar();
    refreshAccount();
    refreshGeneral();
    refreshSync();
    refreshFeedback();
    refreshTools();
    refreshObsidian();
    // Their styled looks have no focus frame of their own: the style sheet rings them for keyboard focus.
    for (QAbstractButton* button : findChildren<QAbstractButton*>())
        keyboard_focus::track(button);
    // The window has no action of its own for Return: a dialog would make its first push button, Sign out,
    // the default, so that Return in the e-mail field or on a switch signed the user out.
    for (QPushButton* button : findChildren<QPushButton*>())
        button->setAutoDefault(false);
    refreshTheme();
}

SettingsView::~SettingsView() = default;

bool SettingsView::eventFilter(QObject* watched, QEvent* event)
{
    // The path is shortened to the width its row has, which is known only once the page is laid out.
    if (watched == m_folderPath && event->type() == QEvent::Resize && !m_folderPath->accessibleName().isEmpty())
        elideSyncFolderPath();
    if (watched == m_languagePicker && event->type() == QEvent::Wheel && !m_languagePicker->hasFocus()) {
        // Ignored, it goes on to the page around the picker.
        event->ignore();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void SettingsView::setVisible(bool visible)
{
    // Before the dialog places itself over its window, which keeps it on the screen only as far as it fits.
    if (visible && !isVisible())
        screen_fit::fit(*this, kLeastSize);
    QDialog::setVisible(visible);
}

void SettingsView::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Fitted again with its frame known, and on each screen it moves to.
    screen_fit::follow(*this, kLeastSize);
    // The session manager's sign-in flows present from the window that hosts the settings.
    if (QWidget* host = parentWidget() ? parentWidget()->window() : nullptr; host && host->windowHandle())
        m_presentingWindow = host->windowHandle();
    else
        m_presentingWindow = windowHandle();
    if (m_presentingWindow)
        m_authManager.setPresentingWindow(m_presentingWindow);
}

void SettingsView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), QApplication::palette().color(QPalette::Window));
}

QWidget* SettingsView::currentPage() const
{
    return m_pages->currentWidget();
}

void SettingsView::selectSection(SettingsSection section)
{
    // The row already selected, clicked again, leaves its page as the user left it (an opened guide stays open).
    const bool changed = section != m_selectedSection;
    m_selectedSection = section;
    for (const auto& [each, page] : m_pageWidgets)
        if (each == section)
            m_pages->setCurrentWidget(page);
    for (const auto& [each, row] : m_sidebarRows)
        row->setChecked(each == section);
    if (changed)
        emit selectedSectionChanged(section);
}

QScrollArea* SettingsView::scrollPage(QWidget* content)
{
    auto* scroll = new QScrollArea;
    scroll->setWidget(content);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Sideways too, where the window is narrower than the page's least width (a small screen at twice the scale).
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // No Tab stop of its own, where it would show nothing: the focused control scrolls into view.
    scroll->setFocusPolicy(Qt::NoFocus);
    scroll->viewport()->setAutoFillBackground(false);
    content->setAutoFillBackground(false);
    return scroll;
}

QMessageBox* SettingsView::alert(const QString& objectName, const QString& title, const QString& message)
{
    auto* box = newAlertBox(this, QMessageBox::NoIcon, title, message);
    box->setObjectName(objectName);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

// MARK: Sidebar

QWidget* SettingsView::buildSidebar()
{
    auto* sidebar = new QWidget(this);
    sidebar->setObjectName(QStringLiteral("settingsSidebar"));
    sidebar->setFixedWidth(280);
    sidebar->setAttribute(Qt::WA_StyledBackground);
    auto* layout = new QVBoxLayout(sidebar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(20, 28, 20, 20);
    header->addWidget(title2(QStringLiteral("Settings")));
    header->addStretch(1);
    auto* close = new QToolButton(sidebar);
    close->setObjectName(QStringLiteral("settingsCloseButton"));
    close->setFixedSize(24, 24);
    close->setAutoRaise(true);
    setNamingToolTip(close, QStringLiteral("Close"));
    close->setCursor(Qt::PointingHandCursor);
    close->setIconSize({ 14, 14 });
    keyboard_focus::track(close);
    connect(close, &QToolButton::clicked, this, &QDialog::reject);
    header->addWidget(close);
    layout->addLayout(header);

    auto* list = new QWidget;
    auto* rows = column(list, 2);
    rows->setContentsMargins(0, 0, 0, 12);
    for (SettingsSection section : sidebarSections()) {
        const QString group = section == SettingsSection::helpCenter ? QStringLiteral("Support")
            : section == SettingsSection::obsidian                   ? QStringLiteral("Integrations")
                                                                     : QString();
        if (!group.isEmpty()) {
            QLabel* title = text(group, 11, QFont::Medium);
            title->setProperty("secondaryText", true);
            title->setContentsMargins(20, 20, 20, 8);
            rows->addWidget(title);
        }
        const QString icon = section == SettingsSection::general ? QStringLiteral("gearshape")
            : section == SettingsSection::account                ? QStringLiteral("person-circle")
            : section == SettingsSection::helpCenter             ? QStringLiteral("questionmark-circle")
            : section == SettingsSection::sendFeedback           ? QStringLiteral("bubble-left")
                                                                 : QString();
        auto* row = new SettingsSidebarRow(rawValue(section), icon, sidebar);
        row->setObjectName(sectionIdentifier(section));
        connect(row, &QAbstractButton::clicked, this, [this, section] { selectSection(section); });
        auto* inset = new QHBoxLayout;
        inset->setContentsMargins(8, 0, 8, 0);
        inset->addWidget(row);
        rows->addLayout(inset);
        m_sidebarRows.append({ section, row });
    }
    layout->addWidget(scrollPage(list), 1);

    m_signOutBlock = new QWidget(sidebar);
    auto* block = column(m_signOutBlock, 0);
    auto* line = new QWidget;
    line->setObjectName(QStringLiteral("settingsSidebarLine"));
    line->setFixedHeight(1);
    line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    line->setAttribute(Qt::WA_StyledBackground);
    auto* lineInset = new QHBoxLayout;
    lineInset->setContentsMargins(8, 0, 8, 0);
    lineInset->addWidget(line);
    block->addLayout(lineInset);
    auto* signOut = new QPushButton(QStringLiteral("Sign out"), m_signOutBlock);
    signOut->setObjectName(QStringLiteral("settingsSignOutButton"));
    signOut->setFlat(true);
    signOut->setCursor(Qt::PointingHandCursor);
    signOut->setIconSize({ 16, 16 });
    signOut->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(signOut, &QPushButton::clicked, this, &SettingsView::signOut);
    auto* signOutInset = new QHBoxLayout;
    signOutInset->setContentsMargins(8, 0, 8, 0);
    signOutInset->addWidget(signOut);
    block->addLayout(signOutInset);
    block->addSpacing(12);
    layout->addWidget(m_signOutBlock);
    return sidebar;
}

void SettingsView::refreshSidebar()
{
    m_signOutBlock->setVisible(m_authManager.isUserSignedIn());
}

void SettingsView::signOut()
{
    m_authManager.signOut();
}

// MARK: General

ToggleSwitch* SettingsView::defaultsToggle(
    const QString& label, const QString& key, bool fallback, const char* objectName)
{
    auto* toggle = new ToggleSwitch(label);
    toggle->setObjectName(QLatin1String(objectName));
    toggle->setChecked(UserDefaults::standard().boolValue(key, fallback));
    // Written only when the user changes it: opening the page writes no default.
    connect(toggle, &ToggleSwitch::clicked, this, [key](bool on) { UserDefaults::standard().setValue(key, on); });
    m_defaultsToggles.append({ toggle, key, fallback });
    return toggle;
}

SegmentedControl* SettingsView::meetingRow(QVBoxLayout* body, const QString& name, const QString& bundleId)
{
    QStringList labels;
    for (MeetingRecordingPreference preference : allMeetingRecordingPreferences())
        labels.append(meetingPreferenceLabel(preference));
    auto* picker = new SegmentedControl(labels);
    picker->setObjectName(QStringLiteral("settingsMeetingPicker.") + bundleId);
    // As wide as its neighbours, wider where a large font needs it to show the labels whole.
    picker->setPreferredWidth(260);
    picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    const QString key = meetingRecordingPreferenceKey(bundleId);
    connect(picker, &SegmentedControl::activated, this, [key](int index) {
        UserDefaults::standard().setValue(key, pendra::rawValue(allMeetingRecordingPreferences().at(index)));
    });
    QHBoxLayout* row = labelledRow(body, name, 170, picker);
    row->itemAt(0)->widget()->setObjectName(QStringLiteral("settingsMeetingName"));
    m_meetingPickers.append({ key, picker });
    return picker;
}

QWidget* SettingsView::buildGeneralPage()
{
    auto* content = new QWidget;
    QVBoxLayout* page = column(content, 16, 32);
    page->addWidget(title2(QStringLiteral("General")));

    QVBoxLayout* appearance = group(page, QStringLiteral("Appearance"));
    m_appearancePicker
        = new SegmentedControl({ QStringLiteral("Light"), QStringLiteral("Dark"), QStringLiteral("System") });
    m_appearancePicker->setObjectName(QStringLiteral("settingsAppearanceModePicker"));
    m_appearancePicker->setPreferredWidth(200);
    m_appearancePicker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    connect(m_appearancePicker, &SegmentedControl::activated, this, [](int index) {
        ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::allAppearanceModes().at(index));
    });
    labelledRow(appearance, QStringLiteral("Appearance Mode"), 120, m_appearancePicker);
    m_themeColorDropdown = new ThemeColorDropdown;
    m_themeColorDropdown->setFixedSize(150, 28);
    connect(m_themeColorDropdown, &ThemeColorDropdown::selectionChosen, this,
        [](ThemeColor color) { ThemeManager::shared().setCurrentThemeColor(color); });
    labelledRow(appearance, QStringLiteral("Theme Color"), 120, m_themeColorDropdown);

    QVBoxLayout* display = group(page, QStringLiteral("Display Options"));
    display->addWidget(defaultsToggle(QStringLiteral("Show Tags"), kShowTags, false, "settingsShowTagsToggle"));
    display->addWidget(
        defaultsToggle(QStringLiteral("Show Source URL"), kShowSourceURL, false, "settingsShowSourceURLToggle"));
    display->addWidget(defaultsToggle(
        QStringLiteral("Show Live Captions"), kShowLiveCaptions, true, "settingsShowLiveCaptionsToggle"));
    display->addWidget(defaultsToggle(QStringLiteral("Show Floating Recording Widget"), kShowRecordingWidget, true,
        "settingsShowRecordingWidgetToggle"));

    QVBoxLayout* meetings = group(page, QStringLiteral("Meeting Auto-Record"));
    meetingRow(meetings, QStringLiteral("Zoom"), QStringLiteral("us.zoom.xos"));
    meetingRow(meetings, QStringLiteral("Google Meet (Chrome)"), QStringLiteral("com.google.Chrome"));
    meetingRow(meetings, QStringLiteral("Microsoft Teams"), QStringLiteral("com.microsoft.teams"));
    // The three pickers line up: every name takes the width of the longest.
    const QList<QLabel*> meetingNames = content->findChildren<QLabel*>(QStringLiteral("settingsMeetingName"));
    int widest = 0;
    for (QLabel* name : meetingNames)
        widest = std::max({ widest, name->minimumWidth(), name->sizeHint().width() });
    for (QLabel* name : meetingNames)
        name->setMinimumWidth(widest);

    QVBoxLayout* youTube = group(page, QStringLiteral("YouTube Transcription"));
    youTube->addWidget(defaultsToggle(
        QStringLiteral("Include Timestamps"), kIncludeYouTubeTimestamps, false, "settingsIncludeTimestampsToggle"));
    youTube->addWidget(
        caption(QStringLiteral("When enabled, YouTube transcriptions will include timestamps for each line.")));

    QVBoxLayout* transcription = group(page, QStringLiteral("Transcription"));
    ToggleSwitch* startWithRecording = defaultsToggle(QStringLiteral("Start recording when creating a note"),
        kStartWithRecording, false, "settingsStartWithRecordingToggle");
    connect(startWithRecording, &ToggleSwitch::clicked, this,
        [] { UserDefaults::standard().setValue(kHasConfiguredNewNoteFlow, true); });
    transcription->addWidget(startWithRecording);
    transcription->addWidget(
        caption(QStringLiteral("When enabled, pressing + starts recording immediately. When disabled, + "
                               "opens the full new note menu with recording and import options.")));
    m_languagePicker = new ThemedComboBox(13);
    m_languagePicker->setObjectName(QStringLiteral("settingsLanguagePicker"));
    // At least its usual width, and as wide as its longest language needs in a wide font, where a set width cut
    // "Multilingual (Auto-detect)" off.
    m_languagePicker->setMinimumWidth(220);
    m_languagePicker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // The wheel over it scrolls the page until the user takes it: passing over it never changes the language.
    m_languagePicker->setFocusPolicy(Qt::StrongFocus);
    m_languagePicker->installEventFilter(this);
    for (const auto& [code, name] : transcriptionLanguages())
        m_languagePicker->addItem(name, code);
    connect(m_languagePicker, &QComboBox::activated, this, [this](int index) {
        UserDefaults::standard().setValue(kTranscriptionLanguage, m_languagePicker->itemData(index).toString());
    });
    labelledRow(transcription, QStringLiteral("Language"), 120, m_languagePicker);
    transcription->addWidget(
        caption(QStringLiteral("Select the language for audio transcription. Use 'Multilingual' for auto-detection.")));

    page->addWidget(buildSyncAndICloudSection());

    QVBoxLayout* onboarding = group(page, QStringLiteral("Onboarding"));
    auto* reset = new QPushButton(QStringLiteral("Reset Tutorial && Alerts"));
    reset->setObjectName(QStringLiteral("settingsResetTutorialAndAlertsButton"));
    reset->setFlat(true);
    reset->setProperty("accentText", true);
    reset->setCursor(Qt::PointingHandCursor);
    connect(reset, &QPushButton::clicked, this, &SettingsView::showResetTutorialAlert);
    onboarding->addWidget(reset, 0, Qt::AlignLeft);
    onboarding->addWidget(caption(QStringLiteral(
        "Resets the first-time create note prompt now. Future tutorial and onboarding alerts will reset here too.")));

    QVBoxLayout* about = group(page, QStringLiteral("About"), 8);
    QLabel* version = callout(appVersion());
    version->setObjectName(QStringLiteral("settingsVersionValue"));
    labelledRow(about, QStringLiteral("Version"), 120, version);
    QLabel* build = callout(appBuild());
    build->setObjectName(QStringLiteral("settingsBuildValue"));
    labelledRow(about, QStringLiteral("Build"), 120, build);
    page->addStretch(1);
    return scrollPage(content);
}

void SettingsView::refreshGeneral()
{
    const UserDefaults& defaults = UserDefaults::standard();
    for (const auto& [toggle, key, fallback] : std::as_const(m_defaultsToggles))
        toggle->setChecked(defaults.boolValue(key, fallback));
    for (const auto& [key, picker] : std::as_const(m_meetingPickers))
        picker->setCurrentIndex(int(allMeetingRecordingPreferences().indexOf(meetingPreference(defaults.string(key)))));
    const QString language
        = defaults.contains(kTranscriptionLanguage) ? defaults.string(kTranscriptionLanguage) : QStringLiteral("multi");
    // A code the list lacks marks no option.
    m_languagePicker->setCurrentIndex(m_languagePicker->findData(language));
    m_appearancePicker->setCurrentIndex(
        int(ThemeManager::allAppearanceModes().indexOf(ThemeManager::shared().currentAppearanceMode())));
    m_themeColorDropdown->setSelection(ThemeManager::shared().currentThemeColor());
}

void SettingsView::showResetTutorialAlert()
{
    QMessageBox* box = alert(QStringLiteral("settingsResetTutorialAlert"), QStringLiteral("Reset Tutorial & Alerts?"),
        QStringLiteral("This will show the first-time create note prompt again. Future tutorial and onboarding alerts "
                       "will reset here too."));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* reset = box->addButton(QStringLiteral("Reset"), QMessageBox::AcceptRole);
    connect(box, &QMessageBox::finished, this, [this, box, reset] {
        if (box->clickedButton() == reset)
            resetTutorialAndAlerts();
    });
    box->open();
}

void SettingsView::resetTutorialAndAlerts()
{
    resetNewNoteFlowModeChoice(UserDefaults::standard());
    UserDefaults::standard().setValue(kHasConfiguredNewNoteFlow, false);
}

// MARK: Sync & iCloud

QWidget* SettingsView::buildSyncAndICloudSection()
{
    auto* box = new QWidget;
    QVBoxLayout* layout = column(box, 16);
    layout->addWidget(headline(QStringLiteral("Sync & iCloud")));
    auto* body = new QVBoxLayout;
    body->setSpacing(12);
    layout->addLayout(body);

    auto statusRow = [&](const QString& label, QLabel*& dot, QLabel*& value, const char* identifier) {
        auto* row = new QHBoxLayout;
        row->setSpacing(12);
        QLabel* name = text(label);
        name->setObjectName(QStringLiteral("settingsSyncRowName"));
        row->addWidget(name);
        auto* indicator = new QHBoxLayout;
        indicator->setSpacing(8);
        dot = statusDot();
        indicator->addWidget(dot);
        // A failure names a folder and then its cause: the middle gives way, so the cause stays in sight.
        value = new ElidedLabel(Qt::ElideMiddle);
        value->setObjectName(QLatin1String(identifier));
        indicator->addWidget(value, 1);
        row->addLayout(indicator, 1);
        body->addLayout(row);
    };
    statusRow(QStringLiteral("iCloud Status"), m_iCloudDot, m_iCloudStatus, "settingsICloudStatusValue");
    statusRow(QStringLiteral("Database Health"), m_databaseDot, m_databaseHealth, "settingsDatabaseHealthValue");
    auto* lastRow = new QHBoxLayout;
    lastRow->setSpacing(12);
    QLabel* lastName = text(QStringLiteral("Last Sync"));
    lastName->setObjectName(QStringLiteral("settingsSyncRowName"));
    lastRow->addWidget(lastName);
    m_lastSync = callout(QString());
    m_lastSync->setWordWrap(false);
    m_lastSync->setObjectName(QStringLiteral("settingsLastSyncValue"));
    lastRow->addWidget(m_lastSync);
    lastRow->addStretch(1);
    body->addLayout(lastRow);

    // The folder the notes are mirrored to; a change is picked up by the store at once (everything is
    // exported to the new folder and read from it).
    auto* folderRow = new QHBoxLayout;
    folderRow->setSpacing(12);
    QLabel* folderName = text(QStringLiteral("Mirror Folder"));
    folderName->setObjectName(QStringLiteral("settingsSyncRowName"));
    folderRow->addWidget(folderName);
    m_mirrorFolder = new ElidedLabel(Qt::ElideMiddle);
    m_mirrorFolder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_mirrorFolder->setObjectName(QStringLiteral("settingsCloudMirrorFolderValue"));
    folderRow->addWidget(m_mirrorFolder, 1);
    m_chooseMirrorFolderButton = borderedButton(QStringLiteral("Change..."), "settingsChooseCloudMirrorFolderButton");
    connect(m_chooseMirrorFolderButton, &QPushButton::clicked, this, &SettingsView::chooseCloudMirrorFolder);
    folderRow->addWidget(m_chooseMirrorFolderButton);
    body->addLayout(folderRow);
    // The rows' names form one column, as wide as the longest name: a set width cut "Database Health" off in
    // a wide desktop font.
    const QList<QLabel*> rowNames = box->findChildren<QLabel*>(QStringLiteral("settingsSyncRowName"));
    int widest = 120;
    for (QLabel* name : rowNames)
        widest = std::max(widest, name->sizeHint().width());
    for (QLabel* name : rowNames)
        name->setFixedWidth(widest);
    m_mirrorFolderCaption = caption(QString());
    m_mirrorFolderCaption->setObjectName(QStringLiteral("settingsCloudMirrorFolderCaption"));
    body->addWidget(m_mirrorFolderCaption);

    auto* actions = new QHBoxLayout;
    actions->setSpacing(12);
    m_fixICloudButton = borderedButton(QStringLiteral("Fix iCloud Issues"), "settingsFixICloudButton");
    connect(m_fixICloudButton, &QPushButton::clicked, this, &SettingsView::fixICloudIssues);
    actions->addWidget(m_fixICloudButton);
    m_syncProgress = busyIndicator();
    m_syncProgress->setObjectName(QStringLiteral("settingsSyncProgress"));
    actions->addWidget(m_syncProgress);
    actions->addStretch(1);
    body->addLayout(actions);
    m_syncCaption = caption(QString());
    m_syncCaption->setObjectName(QStringLiteral("settingsSyncCaption"));
    body->addWidget(m_syncCaption);
    return box;
}

void SettingsView::refreshSync()
{
    const QString mirrorFolder = m_persistenceController.cloudMirror().folder();
    static_cast<ElidedLabel*>(m_mirrorFolder)
        ->setFullText(mirrorFolder.isEmpty() ? QStringLiteral("None (notes are not mirrored)") : mirrorFolder);
    const bool fromEnvironment = qEnvironmentVariableIsSet(CloudMirror::kEnvironmentKey.toLatin1().constData());
    m_chooseMirrorFolderButton->setEnabled(!fromEnvironment);
    m_mirrorFolderCaption->setText(fromEnvironment
            ? QStringLiteral("Set by %1 for this session.").arg(CloudMirror::kEnvironmentKey)
            : QStringLiteral("Point every computer's mirror folder at one synchronised folder (Syncthing, "
                             "Nextcloud, a network share) to see the same notes everywhere."));

    const SharedPersistenceController& store = m_persistenceController;
    paintStatus(m_iCloudDot, m_iCloudStatus, syncStatusText(store.syncStatus()), syncStatusColor(store.syncStatus()));
    paintStatus(m_databaseDot, m_databaseHealth, databaseHealthText(store.databaseHealth()),
        databaseHealthColor(store.databaseHealth()));
    if (const auto last = store.lastSyncDate()) {
        const qint64 seconds = std::max<qint64>(0, last->secsTo(QDateTime::currentDateTime()));
        m_lastSync->setText(seconds < 60 ? QStringLiteral("Just now")
                : seconds < 3600         ? QStringLiteral("%1 min. ago").arg(seconds / 60)
                : seconds < 86400        ? QStringLiteral("%1 hr. ago").arg(seconds / 3600)
                : seconds < 2 * 86400    ? QStringLiteral("1 day ago")
                                         : QStringLiteral("%1 days ago").arg(seconds / 86400));
        m_lastSync->setToolTip(QLocale().toString(*last, QLocale::LongFormat));
    } else {
        m_lastSync->setText(QStringLiteral("Not yet"));
    }
    const bool authError = store.hasCloudKitAuthError();
    // A fix or repair started elsewhere, or from an earlier showing of these settings, is shown running too:
    // the store would turn a second one away.
    const bool busy = m_isFixingSync || m_isResettingDatabase || store.isRepairInProgress();
    setEnabledKeepingKeyboard(m_fixICloudButton, !authError && !busy);
    m_syncProgress->setVisible(busy);
    if (authError)
        m_syncCaption->setText(
            QStringLiteral("Fixing is unavailable until the cloud mirror folder is set and reachable for Pendra."));
    else if (m_isResettingDatabase)
        m_syncCaption->setText(
            QStringLiteral("Resetting the local database. Pendra will need to restart after this completes."));
    m_syncCaption->setVisible(authError || m_isResettingDatabase);
}

void SettingsView::fixICloudIssues()
{
    if (m_isFixingSync)
        return;
    // On a store its integrity check finds damaged the fix replaces the notes database, as a repair does: never under
    // a running recording.
    const SharedPersistenceController& store = m_persistenceController;
    if (ProcessTapRecorder::activeRecorder() && !store.hasCloudKitAuthError() && !store.isRepairInProgress()
        && store.checkDatabaseIntegrity().foundDamage && refuseStoreReplacementWhileRecording(this))
        return;
    m_isFixingSync = true;
    refreshSync();
    // The fix takes seconds: closed meanwhile, the settings still tell its outcome, over the window they were
    // opened from, so a fix that failed, or rebuilt the store and needs a restart, is not taken for done.
    QPointer<SettingsView> self(this);
    QPointer<QWidget> host = parentWidget();
    QObject* context = host ? static_cast<QObject*>(host) : this;
    m_persistenceController.fixCloudKitIssuesWithRepair(context, [self, host](const CloudKitFixResult& result) {
        if (self) {
            self->finishICloudFix(result);
            return;
        }
        auto [title, message] = syncRepairOutcome(result);
        if (result.offerDatabaseReset && !result.success)
            message = result.message.value_or(QStringLiteral("Simple fixes failed to restore sync."))
                + QStringLiteral("\n\nTo delete the local notes and restore them from the mirror, open Settings and "
                                 "choose Fix iCloud Issues again.");
        openSyncRepairAlert(host, title, message);
    });
}

std::pair<QString, QString> SettingsView::syncRepairOutcome(const CloudKitFixResult& result)
{
    if (result.success)
        return { QStringLiteral("iCloud Sync Fixed"),
            QStringLiteral("All repair steps completed successfully. Your notes should now be syncing properly.") };
    return { QStringLiteral("Unable to Fix iCloud Sync"),
        result.message.value_or(
            QStringLiteral("Please check the cloud mirror folder in Pendra's settings and try again.")) };
}

void SettingsView::finishICloudFix(const CloudKitFixResult& result)
{
    m_isFixingSync = false;
    refreshSync();
    if (result.offerDatabaseReset && !result.success) {
        m_nuclearOptionMessage = result.message.value_or(QStringLiteral("Simple fixes failed to restore sync."));
        showNuclearOptionAlert();
        return;
    }
    std::tie(m_syncRepairAlertTitle, m_syncRepairAlertMessage) = syncRepairOutcome(result);
    showSyncRepairAlert();
}

void SettingsView::showSyncRepairAlert()
{
    openSyncRepairAlert(this, m_syncRepairAlertTitle, m_syncRepairAlertMessage);
}

void SettingsView::openSyncRepairAlert(QWidget* parent, const QString& title, const QString& message)
{
    QMessageBox* box = newAlertBox(parent, QMessageBox::NoIcon, title, message);
    box->setObjectName(QStringLiteral("settingsSyncRepairAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->open();
}

void SettingsView::showNuclearOptionAlert()
{
    QMessageBox* box = alert(QStringLiteral("settingsResetDatabaseAlert"), QStringLiteral("Reset Database?"),
        m_nuclearOptionMessage
            + QStringLiteral(
                "\n\nThis will delete all local notes and restore them from iCloud CloudKit.\n\nWarning: You "
                "could lose notes that have not synced to iCloud. Make sure you have a stable iCloud "
                "connection before proceeding."));
    box->setIcon(QMessageBox::Warning);
    // Return must not delete the local notes: that takes a deliberate click.
    box->setDefaultButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    QPushButton* restore = box->addButton(QStringLiteral("Delete && Restore"), QMessageBox::DestructiveRole);
    connect(box, &QMessageBox::finished, this, [this, box, restore] {
        if (box->clickedButton() == restore)
            resetLocalDatabase();
    });
    box->open();
}

void SettingsView::resetLocalDatabase()
{
    if (m_isResettingDatabase || refuseStoreReplacementWhileRecording(this))
        return;
    m_isResettingDatabase = true;
    refreshSync();
    // Closed while the reset runs, the settings still tell its outcome over the window they were opened from:
    // the notes are gone from the app until it restarts, and a failure leaves the store as it was.
    QPointer<SettingsView> self(this);
    QPointer<QWidget> host = parentWidget();
    QObject* context = host ? static_cast<QObject*>(host) : this;
    SharedPersistenceController* store = &m_persistenceController;
    m_persistenceController.destroyDatabaseForRestart(
        context, [self, host, store, terminate = m_terminate](const std::optional<StoreError>& error) {
            if (error) {
                store->setIsDatabaseBeingRecreated(false);
                store->setRequiresAppRestart(false);
            }
            if (!self) {
                if (error)
                    openDatabaseResetErrorAlert(host, error->localizedDescription());
                else
                    openRestartRequiredAlert(host, terminate);
                return;
            }
            self->m_isResettingDatabase = false;
            self->refreshSync();
            if (error)
                openDatabaseResetErrorAlert(self, error->localizedDescription());
            else
                openRestartRequiredAlert(self, self->m_terminate);
        });
}

void SettingsView::openRestartRequiredAlert(QWidget* parent, const std::function<void()>& terminate)
{
    QMessageBox* box = newAlertBox(parent, QMessageBox::NoIcon, QStringLiteral("Restart App?"),
        QStringLiteral(
            "The local database was reset successfully. Pendra needs to restart before iCloud sync can resume."));
    box->setObjectName(QStringLiteral("settingsRestartRequiredAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    QPushButton* restart = box->addButton(QStringLiteral("Restart"), QMessageBox::DestructiveRole);
    QObject::connect(box, &QMessageBox::finished, box, [box, restart, terminate] {
        if (box->clickedButton() == restart && terminate)
            terminate();
    });
    box->open();
}

void SettingsView::openDatabaseResetErrorAlert(QWidget* parent, const QString& message)
{
    QMessageBox* box = newAlertBox(parent, QMessageBox::NoIcon, QStringLiteral("Database Reset Failed"), message);
    box->setObjectName(QStringLiteral("settingsDatabaseResetErrorAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->open();
}

// MARK: Account

QWidget* SettingsView::buildAccountPage()
{
    auto* content = new QWidget;
    QVBoxLayout* page = column(content, 20, 32);
    auto* header = new QVBoxLayout;
    header->setSpacing(16);
    header->addWidget(title2(QStringLiteral("Account")));
    auto* profile = new QHBoxLayout;
    profile->setSpacing(10);
    m_avatar = new Avatar;
    profile->addWidget(m_avatar);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(1);
    m_userName = new ElidedLabel(Qt::ElideRight, 13, QFont::Medium);
    m_userName->setObjectName(QStringLiteral("settingsAccountName"));
    texts->addWidget(m_userName);
    m_userEmail = new ElidedLabel(Qt::ElideRight, 11);
    m_userEmail->setObjectName(QStringLiteral("settingsAccountEmail"));
    m_userEmail->setProperty("secondaryText", true);
    texts->addWidget(m_userEmail);
    m_notSignedIn = callout(QStringLiteral("Not signed in"));
    texts->addWidget(m_notSignedIn);
    m_signInButton = borderedButton(QStringLiteral("Sign in with Google"), "settingsSignInWithGoogleButton");
    connect(m_signInButton, &QPushButton::clicked, this, [this] {
        if (m_presentingWindow)
            m_authManager.setPresentingWindow(m_presentingWindow);
        m_authManager.signInWithGoogle();
    });
    texts->addWidget(m_signInButton, 0, Qt::AlignLeft);
    profile->addLayout(texts, 1);
    header->addLayout(profile);
    page->addLayout(header);

    m_dangerZone = new QWidget;
    QVBoxLayout* danger = column(m_dangerZone, 12);
    auto* divider = new QWidget;
    divider->setObjectName(QStringLiteral("settingsAccountDivider"));
    divider->setFixedHeight(1);
    divider->setAttribute(Qt::WA_StyledBackground);
    danger->addWidget(divider);
    QLabel* zoneTitle = text(QStringLiteral("Danger Zone"), 12, QFont::DemiBold);
    zoneTitle->setProperty("secondaryText", true);
    danger->addWidget(zoneTitle);
    m_deletionGuideToggle = new QToolButton;
    m_deletionGuideToggle->setObjectName(QStringLiteral("settingsDeletionGuideToggle"));
    m_deletionGuideToggle->setText(QStringLiteral("How account deletion works"));
    m_deletionGuideToggle->setCheckable(true);
    m_deletionGuideToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_deletionGuideToggle->setArrowType(Qt::RightArrow);
    m_deletionGuideToggle->setAutoRaise(true);
    m_deletionGuideToggle->setFont(pixelFont(12));
    danger->addWidget(m_deletionGuideToggle);
    m_deletionGuide = caption(QStringLiteral(
        "Pendra is privacy-first by design. Your notes and recordings live on this computer and in your iCloud — "
        "they are never stored on Pendra's servers. Audio is sent to Pendra only on demand for transcription and AI "
        "features (summaries, chat, web import) and is not retained after processing. Because of this, deleting your "
        "Pendra account will not remove anything from your iCloud, but you will need a new Pendra account to open "
        "the app again.\n\n"
        "1. Export anything you want to keep — open a note and use the share menu (Markdown or plain text).\n\n"
        "2. Delete your account using the button below — this removes your sign-in, subscription, and usage history "
        "from Pendra's servers.\n\n"
        "3. (Optional) Remove your Pendra data from iCloud — open your file manager → go to Pendra's cloud mirror "
        "folder (~/.local/share/Pendra/CloudMirror unless you chose another) → delete it → let your sync tool remove "
        "it "
        "everywhere."));
    m_deletionGuide->setObjectName(QStringLiteral("settingsDeletionGuide"));
    m_deletionGuide->setContentsMargins(0, 6, 0, 0);
    m_deletionGuide->setVisible(false);
    connect(m_deletionGuideToggle, &QToolButton::toggled, this, [this](bool open) {
        m_deletionGuide->setVisible(open);
        m_deletionGuideToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
    });
    danger->addWidget(m_deletionGuide);
    m_deleteAccountButton = borderedButton(QStringLiteral("Delete Account"), "settingsDeleteAccountButton");
    m_deleteAccountButton->setProperty("destructive", true);
    connect(m_deleteAccountButton, &QPushButton::clicked, this, &SettingsView::requestAccountDeletion);
    m_deleteAccountBusy = new BusyButtonIcon(*m_deleteAccountButton);
    danger->addWidget(m_deleteAccountButton, 0, Qt::AlignLeft);
    page->addWidget(m_dangerZone);
    page->addStretch(1);
    auto* scroll = scrollPage(content);
    connect(this, &SettingsView::selectedSectionChanged, this, [this](SettingsSection section) {
        if (section == SettingsSection::account)
            m_deletionGuideToggle->setChecked(false); // collapsed each time the page is shown
    });
    return scroll;
}

void SettingsView::refreshAccount()
{
    const bool signedIn = m_authManager.isUserSignedIn();
    auto* avatar = static_cast<Avatar*>(m_avatar);
    avatar->signedIn = signedIn;
    const QString name = m_authManager.userName();
    // The first character as the reader sees it, with its accents however they are stored.
    avatar->initial = leftGraphemes(name, 1).toUpper();
    avatar->update();
    static_cast<ElidedLabel*>(m_userName)->setFullText(name);
    static_cast<ElidedLabel*>(m_userEmail)->setFullText(m_authManager.userEmail());
    m_userName->setVisible(signedIn);
    m_userEmail->setVisible(signedIn);
    m_notSignedIn->setVisible(!signedIn);
    m_signInButton->setVisible(!signedIn);
    m_dangerZone->setVisible(signedIn);
    // A deletion started from an earlier showing of the settings is still one on its way.
    const bool deleting = m_isDeletingAccount || m_authManager.isDeletingAccount();
    setEnabledKeepingKeyboard(m_deleteAccountButton, !deleting);
    m_deleteAccountButton->setText(deleting ? QStringLiteral("Deleting Account…") : QStringLiteral("Delete Account"));
    m_deleteAccountBusy->setBusy(deleting);
}

void SettingsView::requestAccountDeletion()
{
    QMessageBox* box = alert(QStringLiteral("settingsDeleteAccountAlert"), QStringLiteral("Export Your Notes First"),
        QStringLiteral("Have you exported any notes you want to keep? Once your account is deleted, you'll need a new "
                       "Pendra account to open the app again."));
    box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    QPushButton* exported = box->addButton(QStringLiteral("I've Exported My Notes"), QMessageBox::AcceptRole);
    connect(box, &QMessageBox::finished, this, [this, box, exported] {
        if (box->clickedButton() == exported)
            confirmNotesExported();
    });
    box->open();
}

void SettingsView::confirmNotesExported()
{
    QMessageBox* box = alert(QStringLiteral("settingsDeleteAccountFinalAlert"),
        QStringLiteral("Permanently Delete Account?"),
        QStringLiteral("This will permanently delete your Pendra account, subscription history, and usage data. This "
                       "action cannot be undone."));
    box->setIcon(QMessageBox::Warning);
    // Return must not delete the account: that takes a deliberate click.
    box->setDefaultButton(box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    QPushButton* remove = box->addButton(QStringLiteral("Delete Account"), QMessageBox::DestructiveRole);
    connect(box, &QMessageBox::finished, this, [this, box, remove] {
        if (box->clickedButton() == remove)
            startAccountDeletion();
    });
    box->open();
}

void SettingsView::startAccountDeletion()
{
    if (m_isDeletingAccount || m_authManager.isDeletingAccount())
        return;
    m_isDeletingAccount = true;
    refreshAccount();
    // The request outlives the sheet: closed meanwhile, the settings still tell a failure, over the
    // window they were opened from, so the user does not take the account for deleted.
    QPointer<SettingsView> self(this);
    QPointer<QWidget> host = parentWidget();
    m_authManager.deleteAccount(&m_authManager, [self, host](std::optional<AccountDeletionError> error) {
        const std::optional<QString> message = error ? std::optional<QString>(error->errorDescription()) : std::nullopt;
        if (self)
            self->finishAccountDeletion(message);
        else if (message)
            openDeleteAccountErrorAlert(host, *message);
    });
}

void SettingsView::finishAccountDeletion(const std::optional<QString>& error)
{
    if (!error) {
        accept();
        m_isDeletingAccount = false;
        refreshAccount();
        return;
    }
    m_deleteAccountErrorMessage = *error;
    showDeleteAccountErrorAlert();
    m_isDeletingAccount = false;
    refreshAccount();
}

void SettingsView::showDeleteAccountErrorAlert()
{
    openDeleteAccountErrorAlert(this, m_deleteAccountErrorMessage);
}

void SettingsView::openDeleteAccountErrorAlert(QWidget* parent, const QString& message)
{
    QMessageBox* box = newAlertBox(parent, QMessageBox::Warning, QStringLiteral("Couldn’t Delete Account"), message);
    box->setObjectName(QStringLiteral("settingsDeleteAccountErrorAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->addButton(QStringLiteral("OK"), QMessageBox::RejectRole);
    box->open();
}

// MARK: Help Center

QWidget* SettingsView::buildHelpCenterPage()
{
    auto* content = new QWidget;
    QVBoxLayout* page = column(content, 24, 32);
    page->addWidget(title2(QStringLiteral("Help Center")));
    QVBoxLayout* contact = group(page, QStringLiteral("Contact Support"));
    contact->addWidget(callout(QStringLiteral("If you're experiencing any issues with Pendra or have questions about "
                                              "features, our support team is here to help.")));
    auto* mailRow = new QHBoxLayout;
    auto* envelope = new QLabel;
    envelope->setObjectName(QStringLiteral("settingsSupportEnvelope"));
    envelope->setFixedWidth(20);
    mailRow->addWidget(envelope);
    QLabel* address = text(kSupportEmail);
    address->setProperty("accentText", true);
    mailRow->addWidget(address);
    mailRow->addStretch(1);
    contact->addLayout(mailRow);
    QPushButton* send = borderedButton(QStringLiteral("Send Email to Support"), "settingsSendEmailToSupportButton");
    connect(send, &QPushButton::clicked, this, &SettingsView::openSupportEmail);
    contact->addWidget(send, 0, Qt::AlignLeft);
    contact->addWidget(caption(QStringLiteral(
        "This will open your default email app with a pre-filled message including helpful diagnostic information.")));

    QVBoxLayout* issues = group(page, QStringLiteral("Common Issues"), 8);
    for (const QString& issue :
        { QStringLiteral("Audio recording not working: Check that PulseAudio or PipeWire is running and that Pendra's "
                         "recording streams are not muted in your sound settings"),
            QStringLiteral(
                "Transcription issues: Ensure you have a stable internet connection and try restarting the app"),
            QStringLiteral("Sync problems: Check your iCloud connection in General settings") }) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        QLabel* bullet = text(QStringLiteral("•"));
        bullet->setProperty("accentText", true);
        row->addWidget(bullet, 0, Qt::AlignTop);
        row->addWidget(callout(issue), 1);
        issues->addLayout(row);
    }
    QVBoxLayout* response = group(page, QStringLiteral("Response Time"));
    response->addWidget(
        callout(QStringLiteral("We typically respond to support requests within 24 hours during business "
                               "days. For urgent issues, please include 'URGENT' in your subject line.")));
    page->addStretch(1);
    return scrollPage(content);
}

void SettingsView::openSupportEmail()
{
    const QUrl url = supportMailURL(m_authManager.userEmail(), QDateTime::currentDateTime());
    // A desktop without an email app refuses the mail, or takes it and then finds no app for it: either way the
    // user is told where to write.
    const auto noEmailApp = [this] {
        QMessageBox* box = alert(QStringLiteral("settingsSupportEmailAlert"), QStringLiteral("No Email App"),
            QStringLiteral("Pendra couldn't open an email app. Please write to %1 from the email account you use.")
                .arg(kSupportEmail));
        box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box->open();
    };
    if (!url.isValid() || !UrlOpener::open(url, this, noEmailApp))
        noEmailApp();
}

// MARK: Send feedback

QWidget* SettingsView::buildFeedbackPage()
{
    auto* content = new QWidget;
    QVBoxLayout* page = column(content, 24, 32);
    page->addWidget(title2(QStringLiteral("Send Feedback")));
    auto* intro = new QVBoxLayout;
    intro->setSpacing(6);
    intro->addWidget(headline(QStringLiteral("We'd love to hear from you!")));
    intro->addWidget(callout(QStringLiteral("Your feedback helps us improve Pendra. Let us know about bugs, feature "
                                            "requests, or any other thoughts you have.")));
    page->addLayout(intro);

    QVBoxLayout* category = group(page, QStringLiteral("Category"), 8);
    QStringList labels;
    for (FeedbackCategory each : allFeedbackCategories())
        labels.append(label(each));
    m_feedbackCategoryPicker = new SegmentedControl(labels);
    m_feedbackCategoryPicker->setObjectName(QStringLiteral("settingsFeedbackCategoryPicker"));
    const QStringList icons = { QStringLiteral("ladybug"), QStringLiteral("lightbulb"), QStringLiteral("bubble-left"),
        QStringLiteral("ellipsis-circle") };
    for (int i = 0; i < icons.size(); ++i)
        m_feedbackCategoryPicker->setSegmentIcon(i, icons.at(i));
    // Narrower where the pane is, down to what its labels need; the page scrolls sideways below that.
    m_feedbackCategoryPicker->setPreferredWidth(560);
    m_feedbackCategoryPicker->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    connect(m_feedbackCategoryPicker, &SegmentedControl::activated, this,
        [this](int index) { m_feedbackCategory = allFeedbackCategories().at(index); });
    category->addWidget(m_feedbackCategoryPicker);

    QVBoxLayout* message = group(page, QStringLiteral("Your Feedback"), 8);
    m_feedbackEditor = new QPlainTextEdit;
    m_feedbackEditor->setObjectName(QStringLiteral("settingsFeedbackEditor"));
    m_feedbackEditor->setAccessibleName(QStringLiteral("Your Feedback"));
    // The page is laid out at its preferred height, which took the editor at its tallest (150): at the window's
    // opening size the page scrolled by a few pixels. The editor keeps to its least height instead, as a fixed
    // one: a height the layout may ignore let the editor run over the hint under it.
    m_feedbackEditor->setFixedHeight(100 + 16);
    m_feedbackEditor->setFont(pixelFont(13));
    // Tab goes on to the e-mail field, as everywhere else in the window, instead of trapping the keyboard.
    m_feedbackEditor->setTabChangesFocus(true);
    connect(m_feedbackEditor, &QPlainTextEdit::textChanged, this, &SettingsView::refreshFeedback);
    message->addWidget(m_feedbackEditor);
    m_feedbackHint = text(QString(), 11);
    m_feedbackHint->setObjectName(QStringLiteral("settingsFeedbackHint"));
    message->addWidget(m_feedbackHint);

    QVBoxLayout* email = group(page, QStringLiteral("Email (optional)"), 8);
    m_feedbackEmail = new QLineEdit;
    m_feedbackEmail->setObjectName(QStringLiteral("settingsFeedbackEmail"));
    m_feedbackEmail->setAccessibleName(QStringLiteral("Email (optional)"));
    m_feedbackEmail->setPlaceholderText(QStringLiteral("you@example.com"));
    m_feedbackEmail->setMaximumWidth(300);
    email->addWidget(m_feedbackEmail);
    email->addWidget(caption(QStringLiteral("Include your email if you'd like us to follow up")));

    m_sendFeedbackButton = new QPushButton(QStringLiteral("Send Feedback"));
    m_sendFeedbackButton->setObjectName(QStringLiteral("settingsSendFeedbackButton"));
    m_sendFeedbackButton->setProperty("prominent", true);
    m_sendFeedbackButton->setCursor(Qt::PointingHandCursor);
    connect(m_sendFeedbackButton, &QPushButton::clicked, this, &SettingsView::beginFeedbackSubmission);
    m_sendFeedbackBusy = new BusyButtonIcon(*m_sendFeedbackButton);
    page->addWidget(m_sendFeedbackButton, 0, Qt::AlignLeft);
    page->addStretch(1);
    return scrollPage(content);
}

void SettingsView::refreshFeedback()
{
    const QString typed = m_feedbackEditor->toPlainText();
    const int count = graphemeCount(typed);
    if (count >= 10) {
        m_feedbackHint->setText(QStringLiteral("%1 characters").arg(count));
        m_feedbackHint->setStyleSheet(QStringLiteral("color: %1;").arg(palette::css(palette::secondaryText())));
    } else {
        m_feedbackHint->setText(QStringLiteral("Please enter at least 10 characters"));
        m_feedbackHint->setStyleSheet(QStringLiteral("color: %1;").arg(palette::css(statusInk(kOrange))));
    }
    setEnabledKeepingKeyboard(m_sendFeedbackButton, graphemeCount(typed.trimmed()) >= 10 && !m_isSubmittingFeedback);
    m_sendFeedbackButton->setText(
        m_isSubmittingFeedback ? QStringLiteral("Sending...") : QStringLiteral("Send Feedback"));
    m_sendFeedbackBusy->setBusy(m_isSubmittingFeedback);
    m_feedbackCategoryPicker->setCurrentIndex(int(allFeedbackCategories().indexOf(m_feedbackCategory)));
}

void SettingsView::beginFeedbackSubmission()
{
    const QString message = m_feedbackEditor->toPlainText().trimmed();
    if (graphemeCount(message) < 10 || m_isSubmittingFeedback)
        return;
    m_isSubmittingFeedback = true;
    refreshFeedback();
    const std::optional<QUrl> url = backendURL(QStringLiteral("/api/feedback"));
    if (!url || url->host().isEmpty()) {
        QTimer::singleShot(0, this, [this] { handleFeedbackReply(0, {}, QStringLiteral("unsupported URL")); });
        return;
    }
    // A server that stays silent fails the request after a minute with "The request timed out.", and a
    // reply too large to be an answer is cut off, instead of waiting or filling memory.
    QNetworkRequest request = makeBackendRequest(*url, std::chrono::seconds(60));
    setJsonBody(request);
    m_sentFeedbackMessage = m_feedbackEditor->toPlainText();
    const QByteArray body
        = feedbackRequestBody(m_sentFeedbackMessage, m_feedbackCategory, m_feedbackEmail->text(), appVersion());
    // The request outlives the sheet, so closing the settings does not take back feedback on its way;
    // a failure met after they closed is told over the window they were opened from.
    QPointer<SettingsView> self(this);
    QPointer<QWidget> host = parentWidget();
    auto* call = new PendingCall<HttpOutcome>(
        host,
        [self, host](const HttpOutcome& outcome) {
            int status = 0;
            QByteArray body;
            std::optional<QString> transportError;
            switch (outcome.kind) {
            case HttpOutcome::Kind::failed:
                transportError = outcome.error->localizedDescription();
                break;
            case HttpOutcome::Kind::notHTTP:
                break;
            case HttpOutcome::Kind::response:
                status = outcome.response.statusCode;
                body = outcome.response.body.value_or(QByteArray());
                break;
            }
            if (self) {
                self->handleFeedbackReply(status, body, transportError);
                return;
            }
            const auto [title, message] = feedbackAlertText(status, body, transportError);
            if (title == kThankYou)
                return;
            QMessageBox* box = newAlertBox(host, QMessageBox::NoIcon, title, message);
            box->setObjectName(QStringLiteral("settingsFeedbackAlert"));
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
            box->open();
        },
        host);
    m_feedbackRequest = RequestHandle(call);
    sendHttpRequest(call, sharedURLSession(), m_clock, request, "POST", body,
        [call](const HttpOutcome& outcome) { call->complete(outcome); });
}

void SettingsView::handleFeedbackReply(int status, const QByteArray& body, const std::optional<QString>& transportError)
{
    m_isSubmittingFeedback = false;
    refreshFeedback();
    std::tie(m_feedbackAlertTitle, m_feedbackAlertMessage) = feedbackAlertText(status, body, transportError);
    showFeedbackAlert();
}

std::pair<QString, QString> SettingsView::feedbackAlertText(
    int status, const QByteArray& body, const std::optional<QString>& transportError)
{
    if (transportError)
        return { QStringLiteral("Error"), QStringLiteral("Failed to send feedback: ") + *transportError };
    const QJsonDocument json = QJsonDocument::fromJson(body);
    if (status == 200 && json.isObject() && json.object().value(QStringLiteral("success")) == true)
        return { kThankYou,
            QStringLiteral("Your feedback has been sent. We appreciate you taking the time to help us improve "
                           "Pendra.") };
    return { QStringLiteral("Error"), QStringLiteral("Failed to send feedback. Please try again.") };
}

void SettingsView::showFeedbackAlert()
{
    QMessageBox* box = alert(QStringLiteral("settingsFeedbackAlert"), m_feedbackAlertTitle, m_feedbackAlertMessage);
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    connect(box, &QMessageBox::finished, this, &SettingsView::acknowledgeFeedbackAlert);
    box->open();
}

void SettingsView::acknowledgeFeedbackAlert()
{
    if (m_feedbackAlertTitle != kThankYou)
        return;
    // The form stays open while the feedback is on its way: a message begun meanwhile is the next one.
    if (m_feedbackEditor->toPlainText() != m_sentFeedbackMessage)
        return;
    m_feedbackEditor->clear();
    m_feedbackEmail->clear();
    m_feedbackCategory = FeedbackCategory::general;
    refreshFeedback();
}

// MARK: Tools

QWidget* SettingsView::buildToolsPage()
{
    auto* content = new QWidget;
    QVBoxLayout* page = column(content, 24, 32);
    page->addWidget(title2(QStringLiteral("Tools")));

    QVBoxLayout* api = group(page, QStringLiteral("API Health Check"), 8);
    // A failed check shows the backend's reply, which can hold a word longer than the pane (a token, an address):
    // it breaks inside that word rather than widening the page past the pane's edge.
    m_healthCheckLabel = new BreakAnywhereLabel;
    m_healthCheckLabel->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_healthCheckLabel->setFont(pixelFont(13));
    m_healthCheckLabel->setObjectName(QStringLiteral("settingsHealthCheckStatus"));
    api->addWidget(m_healthCheckLabel);
    QPushButton* check
        = borderedButton(QStringLiteral("Run Authenticated Health Check"), "settingsRunHealthCheckButton");
    connect(check, &QPushButton::clicked, this, &SettingsView::runAuthenticatedHealthCheck);
    api->addWidget(check, 0, Qt::AlignLeft);

    QVBoxLayout* cloud = group(page, QStringLiteral("iCloud Sync"), 8);
    m_cloudKitTestLabel = callout(QString(), false);
    m_cloudKitTestLabel->setObjectName(QStringLiteral("settingsCloudTestStatus"));
    cloud->addWidget(m_cloudKitTestLabel);
    QPushButton* test = borderedButton(QStringLiteral("Test iCloud Connection"), "settingsTestCloudButton");
    connect(test, &QPushButton::clicked, this, &SettingsView::runICloudConnectionTest);
    cloud->addWidget(test, 0, Qt::AlignLeft);
    cloud->addWidget(caption(QStringLiteral("Check the console output for detailed iCloud connection information.")));

    QVBoxLayout* database = group(page, QStringLiteral("Database Health"), 8);
    m_databaseToolHealth = callout(QString(), false);
    m_databaseToolHealth->setObjectName(QStringLiteral("settingsToolsDatabaseHealth"));
    database->addWidget(m_databaseToolHealth);
    m_checkIntegrityButton = borderedButton(QStringLiteral("Check Database Integrity"), "settingsCheckIntegrityButton");
    connect(m_checkIntegrityButton, &QPushButton::clicked, this, &SettingsView::runDatabaseIntegrityCheck);
    database->addWidget(m_checkIntegrityButton, 0, Qt::AlignLeft);
    m_repairDatabaseButton = borderedButton(QStringLiteral("Repair Database"), "settingsRepairDatabaseButton");
    m_repairDatabaseButton->setProperty("destructive", true);
    connect(m_repairDatabaseButton, &QPushButton::clicked, this, &SettingsView::runDatabaseRepair);
    database->addWidget(m_repairDatabaseButton, 0, Qt::AlignLeft);
    m_databaseCheckLabel = callout(QString(), false);
    m_databaseCheckLabel->setObjectName(QStringLiteral("settingsDatabaseCheckStatus"));
    database->addWidget(m_databaseCheckLabel);

    QVBoxLayout* notifications = group(page, QStringLiteral("Notification Test"), 8);
    QPushButton* notify = borderedButton(QStringLiteral("Test Notification"), "settingsTestNotificationButton");
    connect(notify, &QPushButton::clicked, this, &SettingsView::sendTestNotification);
    notifications->addWidget(notify, 0, Qt::AlignLeft);
    QPushButton* open
        = borderedButton(QStringLiteral("Open Notification Settings"), "settingsOpenNotificationSettingsButton");
    connect(open, &QPushButton::clicked, this, &SettingsView::openNotificationSettings);
    notifications->addWidget(open, 0, Qt::AlignLeft);
    notifications->addWidget(caption(QStringLiteral("Test if notifications are working properly. If denied, use the "
                                                    "button above to open the notification settings.")));
    page->addStretch(1);
    return scrollPage(content);
}

void SettingsView::refreshTools()
{
    const bool healthy = m_healthCheckStatus == QLatin1String("Authenticated connection successful!");
    m_healthCheckLabel->setText(QStringLiteral("Status: ") + m_healthCheckStatus);
    m_healthCheckLabel->setStyleSheet(
        QStringLiteral("color: %1;").arg(palette::css(statusInk(healthy ? kGreen : kRed))));
    m_cloudKitTestLabel->setText(QStringLiteral("Status: ") + m_cloudKitTestStatus);
    m_cloudKitTestLabel->setStyleSheet(
        QStringLiteral("color: %1;")
            .arg(palette::css(
                statusInk(m_cloudKitTestStatus.contains(QStringLiteral("✅")) ? kGreen : ThemeManager::themeAccent()))));
    const DatabaseHealthStatus health = m_persistenceController.databaseHealth();
    m_databaseToolHealth->setText(QStringLiteral("Status: ") + databaseHealthText(health));
    m_databaseToolHealth->setStyleSheet(
        QStringLiteral("color: %1;").arg(palette::css(statusInk(databaseHealthColor(health)))));
    m_repairDatabaseButton->setVisible(health.kind == DatabaseHealthStatus::Kind::corruptionDetected);
    // A fix, reset or repair moves and rebuilds the store file: a check meanwhile would only report it missing.
    setEnabledKeepingKeyboard(m_checkIntegrityButton, !m_persistenceController.isRepairInProgress());
    m_databaseCheckLabel->setText(m_databaseHealthCheckStatus);
}

void SettingsView::runAuthenticatedHealthCheck()
{
    // Of two checks, the last one started decides what the status says.
    const int generation = ++m_healthCheckGeneration;
    m_healthCheckStatus = QStringLiteral("Checking...");
    refreshTools();
    const QString token = m_authManager.accessToken();
    if (token.isEmpty()) {
        m_healthCheckStatus = QStringLiteral("Error: Authentication token not available");
        refreshTools();
        return;
    }
    if (token.trimmed().isEmpty()) {
        m_healthCheckStatus = QStringLiteral("Error: Access token is empty. Please ensure user is authenticated.");
        refreshTools();
        return;
    }
    auto transcriber = std::make_shared<LLMTranscriber>(sharedURLSession(), token);
    QPointer<SharedAuthManager> manager(&m_authManager);
    transcriber->setOnAuthenticationFailure([manager] {
        if (manager)
            manager->handleAuthenticationFailure();
    });
    transcriber->healthCheckService().performAuthenticatedHealthCheck(
        this, [this, generation, transcriber](Result<HealthCheckResult, BackendError> result) {
            LLMTranscriber::keepUntilQueuedCallsRan(transcriber);
            if (generation != m_healthCheckGeneration)
                return;
            if (!result.ok())
                m_healthCheckStatus = QStringLiteral("Error: ") + result.error().localizedDescription();
            else if (result.value().success)
                m_healthCheckStatus = QStringLiteral("Authenticated connection successful!");
            else
                m_healthCheckStatus = result.value().message;
            refreshTools();
        });
}

void SettingsView::runICloudConnectionTest()
{
    m_cloudKitTestStatus = QStringLiteral("Testing...");
    refreshTools();
    QTimer::singleShot(0, this, [this] {
        m_persistenceController.testCloudKitConnection();
        m_cloudKitTestStatus = QStringLiteral("✅ Test completed - check console for details");
        refreshTools();
    });
}

void SettingsView::runDatabaseIntegrityCheck()
{
    const IntegrityResult result = m_persistenceController.checkDatabaseIntegrity();
    m_databaseHealthCheckStatus = result.passed ? QStringLiteral("✅ Database integrity check passed")
                                                : QStringLiteral("❌ Database integrity check failed: ")
            + result.message.value_or(QStringLiteral("unknown error"));
    refreshTools();
}

bool SettingsView::refuseStoreReplacementWhileRecording(QWidget* parent)
{
    if (!ProcessTapRecorder::activeRecorder())
        return false;
    QMessageBox* box = newAlertBox(parent, QMessageBox::Information, QStringLiteral("Stop the Recording First"),
        QStringLiteral("This replaces the notes database, and the recording still running would have no note "
                       "left for what is said next. Stop the recording, then try again."));
    box->setObjectName(QStringLiteral("stopRecordingFirstAlert"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->open();
    return true;
}

void SettingsView::runDatabaseRepair()
{
    if (refuseStoreReplacementWhileRecording(this))
        return;
    m_persistenceController.repairDatabase(this, {});
}

void SettingsView::sendTestNotification()
{
    console(QStringLiteral("🔘 Test Notification button clicked!"));
    NotificationHelper::shared().getAuthorizationStatus(this, [](bool authorized) {
        console(QStringLiteral("📱 Notification authorization status: %1").arg(authorized ? 2 : 1));
        for (const char* line :
            { "   0 = notDetermined", "   1 = denied", "   2 = authorized", "   3 = provisional", "   4 = ephemeral" })
            console(QString::fromLatin1(line));
        if (!authorized) {
            console(QStringLiteral("❌ Notifications denied - please enable in the notification settings"));
            return;
        }
        console(QStringLiteral("✅ Notifications authorized - showing test notification..."));
        NotificationHelper::shared().showMeetingNotification(QStringLiteral("Test Meeting"));
    });
}

void SettingsView::openNotificationSettings()
{
    // Fixed programs with fixed arguments, started without a shell; the first desktop that has one wins.
    const QList<std::pair<QString, QStringList>> candidates = {
        { QStringLiteral("gnome-control-center"), { QStringLiteral("notifications") } },
        { QStringLiteral("systemsettings"), { QStringLiteral("kcm_notifications") } },
        { QStringLiteral("xfce4-notifyd-config"), {} },
    };
    for (const auto& [program, arguments] : candidates) {
        if (programStarter()) {
            if (programStarter()(program, arguments))
                return;
            continue;
        }
        if (!QStandardPaths::findExecutable(program).isEmpty() && QProcess::startDetached(program, arguments))
            return;
    }
    // A desktop without any of them would leave the button doing nothing: the user is told where to look instead.
    QMessageBox* box = alert(QStringLiteral("settingsNotificationSettingsAlert"),
        QStringLiteral("Couldn’t Open Notification Settings"),
        QStringLiteral("No notification settings were found on this desktop. Open your desktop's settings and allow "
                       "notifications for Pendra there."));
    box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    box->open();
}

// MARK: Obsidian

QWidget* SettingsView::buildObsidianPage()
{
    auto* content = new QWidget;
    QVBoxLayout* page = column(content, 24, 32);
    page->addWidget(title2(QStringLiteral("Obsidian Sync")));
    auto* status = new QHBoxLayout;
    status->setContentsMargins(0, 8, 0, 8);
    auto* icon = new QLabel;
    icon->setObjectName(QStringLiteral("settingsObsidianIcon"));
    icon->setPixmap(QIcon(QStringLiteral(":/settings/obsidian-icon.svg")).pixmap(60, 60));
    icon->setFixedSize(60, 60);
    status->addWidget(icon, 0, Qt::AlignTop);
    status->addSpacing(16);
    auto* details = new QVBoxLayout;
    details->setSpacing(12);
    m_folderCaption = caption(QStringLiteral("Current Sync Folder:"));
    details->addWidget(m_folderCaption);
    m_folderPath = new QPushButton;
    m_folderPath->setObjectName(QStringLiteral("settingsSyncFolderPath"));
    m_folderPath->setFlat(true);
    m_folderPath->setProperty("linkText", true);
    m_folderPath->setCursor(Qt::PointingHandCursor);
    m_folderPath->setToolTip(QStringLiteral("Open sync folder in the file manager"));
    m_folderPath->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    m_folderPath->setMinimumWidth(120);
    connect(m_folderPath, &QPushButton::clicked, this, &SettingsView::openSyncFolderInFinder);
    m_folderPath->installEventFilter(this);
    details->addWidget(m_folderPath);
    m_noFolder = callout(QStringLiteral("No Obsidian sync folder selected."));
    m_noFolder->setObjectName(QStringLiteral("settingsNoSyncFolder"));
    details->addWidget(m_noFolder);
    m_autoSyncToggle
        = defaultsToggle(QStringLiteral("Enable automatic sync"), kAutoSyncEnabled, true, "settingsAutoSyncToggle");
    details->addWidget(m_autoSyncToggle);
    m_lastSynced = caption(QString());
    m_lastSynced->setObjectName(QStringLiteral("settingsLastSynced"));
    details->addWidget(m_lastSynced);
    // The error can name a long file or folder without a space: it breaks inside the name rather than widening
    // the page past the pane's edge.
    m_lastSyncError = new BreakAnywhereLabel;
    m_lastSyncError->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_lastSyncError->setFont(pixelFont(11));
    m_lastSyncError->setObjectName(QStringLiteral("settingsLastSyncError"));
    details->addWidget(m_lastSyncError);
    // Side by side where they fit; in a large font at the window's least size the second goes under the first,
    // where the row ran past the pane's edge and the page scrolled sideways to reach it.
    auto* buttonRow = new QWidget;
    auto* buttons = new FlowLayout(buttonRow, 12);
    m_chooseFolderButton = new QPushButton;
    m_chooseFolderButton->setObjectName(QStringLiteral("settingsChooseSyncFolderButton"));
    m_chooseFolderButton->setProperty("prominent", true);
    m_chooseFolderButton->setCursor(Qt::PointingHandCursor);
    connect(m_chooseFolderButton, &QPushButton::clicked, this, &SettingsView::chooseObsidianSyncFolder);
    buttons->addWidget(m_chooseFolderButton);
    m_syncNowButton = borderedButton(QStringLiteral("Sync All Notes Now"), "settingsSyncAllNotesNowButton");
    connect(m_syncNowButton, &QPushButton::clicked, this, &SettingsView::requestVaultSyncNow);
    buttons->addWidget(m_syncNowButton);
    details->addWidget(buttonRow);
    status->addLayout(details, 1);
    page->addLayout(status);

    QVBoxLayout* setup = group(page, QStringLiteral("Setup"));
    setup->addWidget(callout(QStringLiteral("1. Create a folder anywhere inside your Obsidian vault.")));
    setup->addWidget(callout(QStringLiteral("2. In Pendra, select that folder as your Obsidian sync folder.")));
    auto* third = new QLabel;
    third->setTextFormat(Qt::RichText); // our own fixed text, for the inline code
    third->setWordWrap(true);
    third->setFont(pixelFont(13));
    third->setProperty("secondaryText", true);
    third->setText(
        QStringLiteral("3. Pendra creates <code>YYYY-MM-DD</code> subfolders inside that sync folder and writes "
                       "notes into the matching date folder."));
    setup->addWidget(third);
    page->addStretch(1);
    return scrollPage(content);
}

void SettingsView::refreshObsidian()
{
    const std::optional<QString> folder = obsidianSyncFolderURL();
    const bool chosen = folder && !folder->isEmpty();
    m_folderCaption->setVisible(chosen);
    m_folderPath->setVisible(chosen);
    m_noFolder->setVisible(!chosen);
    if (chosen) {
        m_folderPath->setAccessibleName(*folder);
        elideSyncFolderPath();
    }
    const UserDefaults& defaults = UserDefaults::standard();
    m_autoSyncToggle->setChecked(defaults.boolValue(kAutoSyncEnabled, true));
    const double timestamp = defaults.doubleValue(kLastSyncTimestamp, 0);
    m_lastSynced->setVisible(timestamp > 0);
    if (timestamp > 0) {
        // The day with its month named, and the time to the minute ("Mar 4, 2026 at 5:05 PM"), in the user's
        // locale: the locale's short form gave a two-digit year, and seconds in some locales.
        const QLocale locale;
        const QDateTime when = QDateTime::fromMSecsSinceEpoch(qint64(timestamp * 1000)).toLocalTime();
        m_lastSynced->setText(QStringLiteral("Last synced: ") + mediumDate(when.date(), locale) + QStringLiteral(" at ")
            + locale.toString(when.time(), NotesListModel::hoursAndMinutesFormat(locale)));
    }
    const QString error = defaults.string(kLastSyncError);
    m_lastSyncError->setVisible(!error.isEmpty());
    m_lastSyncError->setText(QStringLiteral("Last sync error: ") + error);
    m_chooseFolderButton->setText(
        chosen ? QStringLiteral("Change Sync Folder") : QStringLiteral("Select Obsidian Sync Folder"));
    setEnabledKeepingKeyboard(m_syncNowButton, chosen);
}

void SettingsView::elideSyncFolderPath()
{
    const QString folder = m_folderPath->accessibleName();
    const QFontMetrics metrics(m_folderPath->font());
    const int width = std::max(120, m_folderPath->width() - 8);
    m_folderPath->setText(literalLabel(metrics.elidedText(folder, Qt::ElideMiddle, width)));
}

void SettingsView::chooseObsidianSyncFolder()
{
    // The chooser waits in its own loop, over the window under the settings: the settings may close meanwhile (at
    // sign-out), which must neither take the chooser with them nor have its answer land on them once gone.
    QPointer<SettingsView> self(this);
    QString path;
    if (folderChooser()) {
        path = folderChooser()(this);
    } else {
        // Its confirming button says what it does ("Choose Folder"), which the ready-made chooser cannot be told.
        QPointer<QFileDialog> chooser = new QFileDialog(parentWidget() ? parentWidget() : this,
            QStringLiteral("Select the folder inside your Obsidian vault where Pendra should sync notes"),
            QDir::homePath());
        chooser->setFileMode(QFileDialog::Directory);
        chooser->setOption(QFileDialog::ShowDirsOnly);
        chooser->setLabelText(QFileDialog::Accept, QStringLiteral("Choose Folder"));
        if (chooser->exec() == QDialog::Accepted && chooser && !chooser->selectedFiles().isEmpty())
            path = chooser->selectedFiles().constFirst();
        delete chooser.data();
    }
    if (!self || path.isEmpty())
        return;
    if (!QDir::isAbsolutePath(path) || !QFileInfo(path).isDir()) {
        console(QStringLiteral("Error creating bookmark data: not a folder"));
        return;
    }
    UserDefaults::standard().setValue(PendraFolderSyncService::kBookmarkKey,
        PendraFolderSyncService::bookmarkDataForFolder(QFileInfo(path).absoluteFilePath()));
    refreshObsidian();
}

void SettingsView::chooseCloudMirrorFolder()
{
    // Closed while the chooser waits (at sign-out), the settings are gone when it answers: see above.
    QPointer<SettingsView> self(this);
    QString path;
    if (folderChooser()) {
        path = folderChooser()(this);
    } else {
        const QString current = m_persistenceController.cloudMirror().folder();
        path = QFileDialog::getExistingDirectory(parentWidget() ? parentWidget() : this,
            QStringLiteral("Choose the folder to mirror your notes to"), current.isEmpty() ? QDir::homePath() : current,
            QFileDialog::ShowDirsOnly);
    }
    if (!self || path.isEmpty() || !QDir::isAbsolutePath(path) || !QFileInfo(path).isDir())
        return;
    UserDefaults::standard().setValue(CloudMirror::kSettingKey, QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    refreshSync();
}

void SettingsView::openSyncFolderInFinder()
{
    const std::optional<QString> folder = obsidianSyncFolderURL();
    if (!folder)
        return;
    // The desktop's opener takes the folder whether or not it finds a file manager for it: its exit status says.
    const auto noFileManager = [this, path = *folder] {
        QMessageBox* box = alert(QStringLiteral("settingsOpenSyncFolderAlert"), QStringLiteral("Couldn’t Open Folder"),
            QStringLiteral("No file manager could open the sync folder:\n\n%1").arg(path));
        box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
        box->open();
    };
    if (!UrlOpener::open(QUrl::fromLocalFile(*folder), this, noFileManager))
        noFileManager();
}

void SettingsView::requestVaultSyncNow()
{
    NotificationCenter::defaultCenter().post(PendraFolderSyncService::kSyncNowNotification);
}

// MARK: Theme

void SettingsView::refreshTheme()
{
    const bool dark = ThemeManager::isDarkMode();
    const QColor accent = ThemeManager::themeAccent();
    const QColor secondary = palette::secondaryText();
    const QColor primary = palette::primaryText();
    const QColor sidebar = dark ? QColor(38, 38, 40) : QColor(246, 246, 248);
    const QColor line = dark ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 26);
    const QColor buttonBase = dark ? QColor(255, 255, 255, 22) : QColor(0, 0, 0, 12);
    // Accent texts and their symbols, shaded where the accent would not read (on a button's hover tint).
    const QColor accentInk
        = palette::accentOn(palette::over(palette::withOpacity(accent, 0.14), palette::secondaryBackground()));
    // Red texts, shaded as far as they read, as the status texts are: the red itself stood at 3:1 on the light page
    // and on a bordered button in either look. A button's red reads on its resting fill and its hover tint alike.
    const QColor pageRed = statusInk(kRed);
    const QColor buttonRed
        = palette::readableOn(palette::readableOn(kRed, palette::over(buttonBase, palette::background())),
            palette::over(palette::withOpacity(accent, 0.14), palette::background()));
    setStyleSheet(
        QStringLiteral(
            "QLabel { color: %2; }"
            "QLabel[secondaryText=\"true\"] { color: %3; }"
            "QLabel[accentText=\"true\"], QPushButton[accentText=\"true\"] { color: %12; }"
            "#settingsSidebar { background: %1; }"
            "#settingsDivider, #settingsSidebarLine, #settingsAccountDivider { background: %5; }"
            "QPushButton[bordered=\"true\"] { background: %6; color: %12; border: 1px solid %5; border-radius: 6px; "
            "padding: 5px 12px; outline: none; }"
            "QPushButton[bordered=\"true\"]:hover { background: %7; }"
            "QPushButton[bordered=\"true\"]:disabled { color: %3; }"
            "QPushButton[destructive=\"true\"] { color: %8; }"
            "#settingsLastSyncError { color: %13; }"
            "QPushButton[prominent=\"true\"] { background: %4; color: %11; border: none; border-radius: 6px; "
            "padding: 6px 14px; outline: none; }"
            "QPushButton[prominent=\"true\"]:disabled { background: %5; color: %3; }"
            "QPushButton[linkText=\"true\"] { color: %12; text-decoration: underline; border: none; text-align: left; "
            "padding: 0; outline: none; }"
            "QPushButton[accentText=\"true\"] { border: none; text-align: left; padding: 0; outline: none; }"
            "#settingsSignOutButton { color: %12; border: none; text-align: left; padding: 8px 20px; font-size: 14px; "
            "outline: none; }"
            // Keyboard focus: a ring 2 px wide whose width the padding gives back, or a tint behind the
            // text where the button has no room around it; nothing moves. No outline: the style's own faint
            // frame around the text would show for a click too.
            "QPushButton[bordered=\"true\"][keyboardFocus=\"true\"] { border: 2px solid %4; padding: 4px 11px; }"
            "QPushButton[prominent=\"true\"][keyboardFocus=\"true\"] { border: 2px solid %10; padding: 4px 12px; }"
            "QPushButton[linkText=\"true\"][keyboardFocus=\"true\"], "
            "QPushButton[accentText=\"true\"][keyboardFocus=\"true\"], "
            "#settingsDeletionGuideToggle[keyboardFocus=\"true\"] { background: %7; border-radius: 4px; }"
            "#settingsSignOutButton[keyboardFocus=\"true\"] { border: 2px solid %4; border-radius: 6px; "
            "padding: 6px 18px; }"
            "QPlainTextEdit, QLineEdit { background: %9; color: %2; border: 1px solid rgba(128, 128, 128, 0.3); "
            "border-radius: 8px; padding: 6px; }"
            "QLineEdit { padding: 4px 8px; }"
            "QToolButton { color: %2; border: none; }"
            "QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }")
            .arg(palette::css(sidebar), palette::css(primary), palette::css(secondary), palette::css(accent),
                palette::css(line), palette::css(buttonBase), palette::css(palette::withOpacity(accent, 0.14)),
                palette::css(buttonRed), palette::css(dark ? QColor(255, 255, 255, 14) : QColor(Qt::white)),
                palette::css(palette::withOpacity(primary, 0.75)), palette::css(palette::textOn(accent)),
                palette::css(accentInk), palette::css(pageRed))
        + palette::thinScrollBarStyle());
    for (const auto& [section, row] : std::as_const(m_sidebarRows))
        row->update();
    for (SegmentedControl* control : findChildren<SegmentedControl*>())
        control->refreshTheme();
    if (auto* close = findChild<QToolButton*>(QStringLiteral("settingsCloseButton"))) {
        close->setIcon(QIcon(symbols::pixmap(QStringLiteral("xmark"), 14, secondary, devicePixelRatioF())));
        // No border of its own: Tab shows a ring in its place.
        close->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: 12px; }"
                                            "QToolButton[keyboardFocus=\"true\"] { border: 2px solid %1; }")
                                 .arg(palette::css(palette::withOpacity(accent, 0.5))));
    }
    if (auto* signOut = findChild<QPushButton*>(QStringLiteral("settingsSignOutButton")))
        signOut->setIcon(QIcon(
            symbols::pixmap(QStringLiteral("rectangle-portrait-and-arrow-right"), 16, accentInk, devicePixelRatioF())));
    if (auto* envelope = findChild<QLabel*>(QStringLiteral("settingsSupportEnvelope")))
        envelope->setPixmap(symbols::pixmap(QStringLiteral("envelope"), 16, accentInk, devicePixelRatioF()));
    if (auto* reset = findChild<QPushButton*>(QStringLiteral("settingsResetTutorialAndAlertsButton")))
        reset->setIcon(QIcon(
            symbols::pixmap(QStringLiteral("arrow-counterclockwise-circle"), 16, accentInk, devicePixelRatioF())));
    m_fixICloudButton->setIcon(
        QIcon(symbols::pixmap(QStringLiteral("wrench-and-screwdriver"), 14, accentInk, devicePixelRatioF())));
    m_deleteAccountBusy->setRestingIcon(QIcon(symbols::pixmap(QStringLiteral("trash"), 14, kRed, devicePixelRatioF())));
    m_avatar->update();
    refreshGeneral();
    refreshSync();
    refreshFeedback();
    refreshTools();
    update();
}

} // namespace pendra
