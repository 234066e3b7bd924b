#include "ui/recording_widget/RecordingWidgetPanel.h"

#include "platform/UserDefaults.h"
#include "ui/recording_widget/RecordingWidgetView.h"
#include "ui/recording_widget/RecordingWidgetViewModel.h"

#include <QGuiApplication>
#include <QMoveEvent>
#include <QPainterPath>
#include <QRegion>
#include <QScreen>
#include <QWindow>

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace pendra {

namespace {

    xcb_connection_t* x11Connection()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            return nullptr;
        auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        return x11 ? x11->connection() : nullptr;
    }

    // Asks the window manager to keep the window on every desktop, above others and out of the task bar.
    // Set before the window is mapped, so the manager sees it from the start.
    void setFloatingHints(WId window)
    {
        xcb_connection_t* xcb = x11Connection();
        if (!xcb)
            return;
        xcb_ewmh_connection_t ewmh;
        if (!xcb_ewmh_init_atoms_replies(&ewmh, xcb_ewmh_init_atoms(xcb, &ewmh), nullptr))
            return;
        xcb_atom_t states[] = { ewmh._NET_WM_STATE_STICKY, ewmh._NET_WM_STATE_ABOVE, ewmh._NET_WM_STATE_SKIP_TASKBAR,
            ewmh._NET_WM_STATE_SKIP_PAGER };
        xcb_ewmh_set_wm_state(&ewmh, xcb_window_t(window), 4, states);
        xcb_ewmh_set_wm_desktop(&ewmh, xcb_window_t(window), 0xFFFFFFFF);
        xcb_flush(xcb);
        xcb_ewmh_connection_wipe(&ewmh);
    }

    std::optional<double> storedCoordinate(const QString& key)
    {
        const QVariant value = UserDefaults::standard().value(key);
        if (!value.isValid())
            return std::nullopt;
        bool ok = false;
        const double number = value.toDouble(&ok);
        return ok && std::isfinite(number) ? std::optional(number) : std::nullopt;
    }

    std::optional<QPoint> savedOrigin()
    {
        const std::optional<double> x = storedCoordinate(RecordingWidgetPanel::positionXKey);
        const std::optional<double> y = storedCoordinate(RecordingWidgetPanel::positionYKey);
        if (!x || !y)
            return std::nullopt;
        return QPoint(qRound(*x), qRound(*y));
    }

    void saveOrigin(QPoint origin)
    {
        UserDefaults::standard().setValue(RecordingWidgetPanel::positionXKey, double(origin.x()));
        UserDefaults::standard().setValue(RecordingWidgetPanel::positionYKey, double(origin.y()));
    }

    QPoint defaultOrigin(QSize size)
    {
        const QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return QPoint(20, 20);
        const QRect area = screen->availableGeometry();
        return QPoint(area.x() + area.width() - size.width() - 24, area.y() + area.height() - size.height() - 24);
    }

    // The screen the window belongs to: the one holding its middle (over a panel too), else (its middle below a
    // shorter screen beside a taller one) the one showing most of it. None when no screen shows any of it (its
    // display is gone).
    const QScreen* screenOf(const QRect& window)
    {
        const QPoint centre = window.center();
        const QScreen* best = nullptr;
        qint64 bestArea = 0;
        for (const QScreen* screen : QGuiApplication::screens()) {
            if (screen->geometry().contains(centre))
                return screen;
            const QRect shown = screen->geometry().intersected(window);
            const qint64 area = qint64(shown.width()) * shown.height();
            if (area > bestArea) {
                best = screen;
                bestArea = area;
            }
        }
        return best;
    }

    // The origin moved wholly into the available area of the window's screen; a window that no screen shows
    // goes to the default corner.
    QPoint originOnScreens(QPoint origin, QSize size)
    {
        const QScreen* screen = screenOf(QRect(origin, size));
        if (!screen)
            return defaultOrigin(size);
        const QRect area = screen->availableGeometry();
        return QPoint(std::clamp(origin.x(), area.left(), std::max(area.left(), area.right() + 1 - size.width())),
            std::clamp(origin.y(), area.top(), std::max(area.top(), area.bottom() + 1 - size.height())));
    }

} // namespace

RecordingWidgetPanel::RecordingWidgetPanel(RecordingWidgetViewModel* viewModel, std::function<void()> onWidgetTapped)
    // An ordinary window kept out of the task bar, not a tool window: desktops hide an application's tool
    // windows while another application is in front (KWin does by default), which is when the user needs Stop.
    : QWidget(nullptr,
        Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus
            | Qt::NoDropShadowWindowHint)
    , m_viewModel(viewModel)
{
    setObjectName(QStringLiteral("recordingWidgetPanel"));
    setWindowTitle(QStringLiteral("Pendra Recording"));
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFocusPolicy(Qt::NoFocus);
    setFixedSize(windowSize);
    if (compositorRuns()) {
        setAttribute(Qt::WA_TranslucentBackground);
    } else {
        // No compositor: the capsule's outline cuts the window instead.
        QPainterPath capsule;
        capsule.addRoundedRect(
            QRectF(QPointF(0, 0), QSizeF(windowSize)), windowSize.height() / 2.0, windowSize.height() / 2.0);
        setMask(QRegion(capsule.toFillPolygon().toPolygon()));
    }
    m_view = new RecordingWidgetView(viewModel, std::move(onWidgetTapped), this);
    m_view->move(0, 0);
    connect(m_view, &RecordingWidgetView::dragStarted, this, &RecordingWidgetPanel::beginUserMove);
    connect(m_view, &RecordingWidgetView::dragMoved, this, &RecordingWidgetPanel::followPointer);
    move(initialOrigin(windowSize));

    // A smaller resolution, a new panel or an unplugged monitor while recording must not leave Stop out of reach.
    const auto watchScreen = [this](QScreen* screen) {
        connect(screen, &QScreen::availableGeometryChanged, this, &RecordingWidgetPanel::keepOnScreen);
    };
    for (QScreen* screen : QGuiApplication::screens())
        watchScreen(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, watchScreen);
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &RecordingWidgetPanel::keepOnScreen);
}

void RecordingWidgetPanel::showWithoutActivating()
{
    winId();
    setFloatingHints(winId());
    show();
}

bool RecordingWidgetPanel::compositorRuns()
{
    xcb_connection_t* xcb = x11Connection();
    if (!xcb)
        return QGuiApplication::platformName() != QLatin1String("xcb");
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(0);
    auto* atom = xcb_intern_atom_reply(xcb, xcb_intern_atom(xcb, 1, uint16_t(name.size()), name.constData()), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    if (selection == XCB_NONE)
        return false;
    auto* owner = xcb_get_selection_owner_reply(xcb, xcb_get_selection_owner(xcb, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_NONE;
    std::free(owner);
    return owned;
}

QPoint RecordingWidgetPanel::initialOrigin(QSize size)
{
    // The screens may have changed since the drag: a display gone, a smaller resolution, a new panel.
    const std::optional<QPoint> saved = savedOrigin();
    return saved ? originOnScreens(*saved, size) : defaultOrigin(size);
}

void RecordingWidgetPanel::keepOnScreen()
{
    const QPoint origin = originOnScreens(pos(), size());
    if (origin == pos())
        return;
    move(origin);
    // A position the user chose is kept where it came back to; the default corner stays unsaved.
    if (m_userMoved || savedOrigin())
        saveOrigin(origin);
}

void RecordingWidgetPanel::beginUserMove(QPoint globalPressPosition)
{
    m_userMoved = true;
    QWindow* handle = windowHandle();
    m_manualDrag = !handle || !handle->startSystemMove();
    m_dragOffset = globalPressPosition - pos();
}

void RecordingWidgetPanel::followPointer(QPoint globalPosition)
{
    if (m_manualDrag)
        move(globalPosition - m_dragOffset);
}

void RecordingWidgetPanel::moveEvent(QMoveEvent* event)
{
    QWidget::moveEvent(event);
    if (m_userMoved)
        saveOrigin(event->pos());
}

} // namespace pendra
