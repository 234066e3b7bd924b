#include "app/StatusItem.h"

#include "audio/ProcessTap.h"
#include "audio/ProcessTapRecorder.h"
#include "platform/Console.h"
#include "platform/NotificationCenter.h"
#include "ui/common/Symbols.h"

#include <QAction>
#include <QIconEngine>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>

namespace pendra {

namespace {
    const QString kCreateNewNoteFromMeeting = QStringLiteral("createNewNoteFromMeeting");

    // The tray's glyph must match the panel, light or dark. A status-notifier host looks the icon's
    // name up in the desktop's icon theme and tints a symbolic icon like the rest of the panel; the
    // drawn white glyph is what a host without that icon (or an old embedded tray) shows.
    class TrayGlyphIconEngine final : public QIconEngine {
    public:
        TrayGlyphIconEngine(QString themeName, QIcon drawn)
            : m_themeName(std::move(themeName))
            , m_drawn(std::move(drawn))
        {
        }

        void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override
        {
            m_drawn.paint(painter, rect, Qt::AlignCenter, mode, state);
        }
        QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override
        {
            return m_drawn.pixmap(size, mode, state);
        }
        QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override
        {
            return m_drawn.actualSize(size, mode, state);
        }
        QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override
        {
            return m_drawn.availableSizes(mode, state);
        }
        QString iconName() override { return m_themeName; }
        QString key() const override { return QStringLiteral("pendra-tray-glyph"); }
        QIconEngine* clone() const override { return new TrayGlyphIconEngine(m_themeName, m_drawn); }

    private:
        QString m_themeName;
        QIcon m_drawn;
    };

    QIcon trayIconFor(bool recording)
    {
        return recording ? QIcon(new TrayGlyphIconEngine(QStringLiteral("media-playback-stop-symbolic"),
                   symbols::icon(QStringLiteral("stop"), Qt::white, true)))
                         : QIcon(new TrayGlyphIconEngine(QStringLiteral("audio-input-microphone-symbolic"),
                             symbols::icon(QStringLiteral("mic"), Qt::white, true)));
    }
}

StatusItem::StatusItem(QObject* parent)
    : QObject(parent)
{
    m_menu = new QMenu;
    m_menu->setObjectName(QStringLiteral("statusMenu"));
    m_primary = m_menu->addAction(kQuickRecord, this, &StatusItem::handlePrimaryRecordingActionFromStatusItem);
    m_primary->setObjectName(QStringLiteral("statusMenuPrimaryRecording"));
    m_menu->addSeparator();
    auto* open = m_menu->addAction(QStringLiteral("Open Pendra"), this, [this] {
        if (m_onOpen)
            m_onOpen();
    });
    open->setObjectName(QStringLiteral("statusMenuOpen"));
    m_menu->addSeparator();
    auto* quit = m_menu->addAction(QStringLiteral("Quit Pendra"), this, [this] {
        if (m_onQuit)
            m_onQuit();
    });
    quit->setObjectName(QStringLiteral("statusMenuQuit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    m_quit = quit;
    // A menu of its own, outside any window, never gets its actions' keys: it takes Ctrl+Q itself.
    m_menu->installEventFilter(this);

    m_tray = new QSystemTrayIcon(this);
    m_tray->setIcon(trayIconFor(false));
    m_tray->setToolTip(QStringLiteral("Pendra Quick Record"));
    m_tray->setContextMenu(m_menu);
    // Both buttons open the same menu; a click never records by itself.
    connect(m_tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        refreshStatusItem();
        if (reason == QSystemTrayIcon::Trigger && m_menu)
            m_menu->popup(m_tray->geometry().isValid() ? m_tray->geometry().bottomLeft() : QCursor::pos());
    });
    connect(m_menu, &QMenu::aboutToShow, this, &StatusItem::refreshStatusItem);
    // Shown also while the desktop has no tray: the icon goes into one that comes later (a panel that starts after
    // Pendra at login), where a closed window is then brought back from.
    m_tray->show();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        console(
            QStringLiteral("⚠️ No system tray on this desktop yet; its Quick Record menu shows once one comes."));

    m_observer = NotificationCenter::defaultCenter().observe(
        kProcessTapRecordingStateChanged, this, [this](const Notification&) { refreshStatusItem(); });
    refreshStatusItem();
}

StatusItem::~StatusItem()
{
    stopObserving();
    // Events of the menu's own teardown must not reach the filter.
    if (m_menu)
        m_menu->removeEventFilter(this);
    delete m_menu;
}

bool StatusItem::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_menu && (event->type() == QEvent::ShortcutOverride || event->type() == QEvent::KeyPress)) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (QKeySequence(key->keyCombination()) == m_quit->shortcut()) {
            // Taken before the main window's own Ctrl+Q, so the menu closes as it would for a click.
            event->accept();
            if (event->type() == QEvent::KeyPress) {
                m_menu->close();
                m_quit->trigger();
            }
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

QMenu* StatusItem::menu() const
{
    return m_menu;
}

QString StatusItem::toolTip() const
{
    return m_tray->toolTip();
}

void StatusItem::stopObserving()
{
    if (m_observer)
        NotificationCenter::defaultCenter().removeObserver(m_observer);
    m_observer = 0;
    disconnect(m_recorderConnection);
}

void StatusItem::refuseNewRecordings()
{
    m_refusesNewRecordings = true;
    m_primary->setEnabled(false);
}

void StatusItem::refreshStatusItem()
{
    ProcessTapRecorder* active = ProcessTapRecorder::activeRecorder();
    // A recorder stops being the active one once its capture has ended, before its stop has got the last
    // words: it is still followed until then.
    const bool watchedStops = m_watchedRecorder && m_watchedRecorder->isStoppingProcessActive();
    if (active != m_watchedRecorder && (active || !watchedStops)) {
        disconnect(m_recorderConnection);
        m_watchedRecorder = active;
        if (active) {
            m_recorderConnection
                = connect(active, &ProcessTapRecorder::isRecordingChanged, this, &StatusItem::refreshStatusItem);
        }
    }
    const bool recording = ProcessTapRecorder::isActiveRecorderRecording();
    m_primary->setText(recording ? kStopRecording : kQuickRecord);
    // A stop still waiting for the last words lets no recording start yet: Quick Record would do nothing.
    m_primary->setEnabled(
        !m_refusesNewRecordings && !(m_watchedRecorder && m_watchedRecorder->isStoppingProcessActive()));
    m_tray->setIcon(trayIconFor(recording));
    m_tray->setToolTip(recording ? kStopRecording : kQuickRecord);
}

void StatusItem::handlePrimaryRecordingActionFromStatusItem()
{
    if (ProcessTapRecorder::isActiveRecorderRecording()) {
        ProcessTapRecorder* recorder = ProcessTapRecorder::activeRecorder();
        if (recorder)
            console(QStringLiteral("[ProcessTapRecorder] Stopping active recorder on app termination"));
        if (m_onStopRecording)
            m_onStopRecording();
        else if (recorder)
            recorder->stop(this, [this](const QString&) { refreshStatusItem(); });
        refreshStatusItem();
        return;
    }
    if (m_canStartRecording && !m_canStartRecording()) {
        // Nothing would take the request: the window shows the sign-in screen instead of nothing happening.
        if (m_onOpen)
            m_onOpen();
        return;
    }
    handleQuickRecordFromStatusItem();
    refreshStatusItem();
}

void StatusItem::handleQuickRecordFromStatusItem()
{
    NotificationCenter::defaultCenter().post(
        kCreateNewNoteFromMeeting, {}, { { QStringLiteral("meetingApp"), QStringLiteral("Quick Record") } });
}

} // namespace pendra
