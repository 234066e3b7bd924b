/*
 * Builds a centred title, message and two buttons, then rewrites the message and shows or hides
 * Repair when the persistence controller reports a change. The controller holds the state:
 * message() and refresh() read it afresh on each call, and the view keeps no copy. Clicks only
 * emit signals, so the repair and the quit are carried out by whoever connects to them. Colours
 * take a separate path, through applyTheme().
 */
#include "app/StoreUnavailableView.h"

#include "store/SharedPersistenceController.h"
#include "ui/common/CentredWrappingLabel.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/ThemeManager.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace pendra {

// The controller is kept by reference and read on later refreshes, so it must outlive the view.
StoreUnavailableView::StoreUnavailableView(SharedPersistenceController& persistence, QWidget* parent)
    : QWidget(parent)
    , m_persistence(persistence)
{
    setObjectName(QStringLiteral("storeUnavailableView"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 40, 40, 40);
    layout->setSpacing(14);
    // This stretch and the equal one at the end share the spare height, which keeps the block
    // vertically centred.
    layout->addStretch(1);
    m_title = new QLabel(QStringLiteral("Your notes could not be opened"), this);
    m_title->setObjectName(QStringLiteral("storeUnavailableTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    m_title->setFont(pixelFont(font(), 20, QFont::DemiBold));
    layout->addWidget(m_title);
    m_message = new CentredWrappingLabel(this);
    m_message->setObjectName(QStringLiteral("storeUnavailableMessage"));
    // The text can carry a failure reason: as plain text, any markup characters in it are shown as
    // they are.
    m_message->setTextFormat(Qt::PlainText);
    m_message->setAlignment(Qt::AlignHCenter);
    m_message->setWordWrap(true);
    m_message->setMaximumWidth(520);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_message->setFont(pixelFont(font(), 13, QFont::Normal));
    layout->addWidget(m_message, 0, Qt::AlignHCenter);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    buttons->addStretch(1);
    m_repair = new QPushButton(QStringLiteral("Repair..."), this);
    m_repair->setObjectName(QStringLiteral("storeUnavailableRepairButton"));
    buttons->addWidget(m_repair);
    m_quit = new QPushButton(QStringLiteral("Quit Pendra"), this);
    m_quit->setObjectName(QStringLiteral("storeUnavailableQuitButton"));
    buttons->addWidget(m_quit);
    buttons->addStretch(1);
    layout->addSpacing(6);
    layout->addLayout(buttons);
    layout->addStretch(1);
    keyboard_focus::track(m_repair);
    keyboard_focus::track(m_quit);
    connect(m_repair, &QPushButton::clicked, this, &StoreUnavailableView::repairRequested);
    connect(m_quit, &QPushButton::clicked, this, &StoreUnavailableView::quitRequested);

    connect(&persistence, &SharedPersistenceController::databaseHealthChanged, this, &StoreUnavailableView::refresh);
    connect(
        &persistence, &SharedPersistenceController::requiresAppRestartChanged, this, &StoreUnavailableView::refresh);
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &StoreUnavailableView::applyTheme);
    // The signals only tell of later changes, so both run once here; otherwise the message would
    // start empty and Repair would show whatever the health.
    applyTheme();
    refresh();
}

// The need to restart is tested before the kind, so it outranks even corruptionDetected or
// repairFailed. Failure reasons are cut to 300 characters: one of 1000 shows its first 300 after
// the fixed words.
QString StoreUnavailableView::message() const
{
    using Kind = DatabaseHealthStatus::Kind;
    const DatabaseHealthStatus health = m_persistence.databaseHealth();
    // Once a repair has replaced the file, the restored notes open at the next start.
    if (m_persistence.requiresAppRestart() || health.kind == Kind::repairSucceeded)
        return QStringLiteral("The repair is done. Quit and reopen Pendra to load your restored notes.");
    switch (health.kind) {
    case Kind::corruptionDetected:
        return QStringLiteral("The notes database is damaged. Pendra has left the file as it is. A repair keeps a "
                              "copy of it, then brings your notes back from the cloud mirror.");
    case Kind::repairInProgress:
        return QStringLiteral("The notes database is being repaired...");
    case Kind::repairFailed:
        return QStringLiteral("The repair did not finish: ") + health.reason.left(300);
    // Takes every kind not named above, so one added later gets this wording until it has its own
    // case.
    default:
        return QStringLiteral("The notes database could not be opened: ") + health.reason.left(300)
            + QStringLiteral("\n\nPendra has left the file as it is. Once the cause is put right, quit and reopen "
                             "Pendra.");
    }
}

void StoreUnavailableView::refresh()
{
    m_message->setText(message());
    // A repair is offered for a damaged file only: one that could not be opened for another reason (access, a
    // full disk, a newer version's file) is never deleted for it. A repair that failed here was one of a damaged
    // file, and is offered again once its cause (a backup that found no room, say) is put right.
    const auto kind = m_persistence.databaseHealth().kind;
    // Hidden during repairInProgress too, so no second repair can be requested from here. A hidden
    // button takes no room in the row, and the stretches then centre Quit alone.
    m_repair->setVisible(
        (kind == DatabaseHealthStatus::Kind::corruptionDetected || kind == DatabaseHealthStatus::Kind::repairFailed)
        && !m_persistence.requiresAppRestart());
}

void StoreUnavailableView::applyTheme()
{
    // One palette copy serves both labels: the title keeps the primary colour, as setPalette()
    // copies it before the second setColor().
    QPalette p = palette();
    p.setColor(QPalette::WindowText, palette::primaryText());
    m_title->setPalette(p);
    p.setColor(QPalette::WindowText, palette::secondaryText());
    m_message->setPalette(p);
    // The background is drawn by paintEvent() and not taken from the widget's palette, so a theme
    // change has to ask for a repaint.
    update();
}

void StoreUnavailableView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette::background());
}

} // namespace pendra
