#include "ui/common/ScreenFit.h"

#include <QScreen>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace pendra::screen_fit {

void fit(QWidget& window, QSize leastSize)
{
    const QScreen* screen = window.screen();
    if (!screen)
        return;
    // Until the window has a frame of its own it will get one like its parent's, or at least a title bar.
    QSize frame = window.frameGeometry().size() - window.size();
    if (frame.isNull() && window.windowHandle()) {
        const QMargins margins = window.windowHandle()->frameMargins();
        frame = QSize(margins.left() + margins.right(), margins.top() + margins.bottom());
    }
    if (frame.isNull() && window.parentWidget()) {
        const QWidget* parent = window.parentWidget()->window();
        frame = parent->frameGeometry().size() - parent->size();
    }
    if (frame.isNull() && !(window.windowFlags() & Qt::FramelessWindowHint))
        frame = QSize(0, window.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window));
    const QRect area = screen->availableGeometry();
    const QSize room = area.size() - frame;
    window.setMinimumSize(leastSize.boundedTo(room));
    window.resize(window.size().boundedTo(room));
    // A shown window that now fits is moved wholly onto the free area; one yet to show is placed when it shows.
    if (!window.isVisible() || window.isMaximized() || window.isFullScreen())
        return;
    const QRect placed = window.frameGeometry();
    QPoint corner = placed.topLeft();
    corner.setX(std::clamp(corner.x(), area.left(), std::max(area.left(), area.right() + 1 - placed.width())));
    corner.setY(std::clamp(corner.y(), area.top(), std::max(area.top(), area.bottom() + 1 - placed.height())));
    if (corner != placed.topLeft())
        window.move(corner);
}

void follow(QWidget& window, QSize leastSize)
{
    fit(window, leastSize);
    QWindow* handle = window.windowHandle();
    if (!handle || handle->property("pendraFollowsScreen").toBool())
        return;
    handle->setProperty("pendraFollowsScreen", true);
    QObject::connect(handle, &QWindow::screenChanged, &window, [&window, leastSize] { fit(window, leastSize); });
}

} // namespace pendra::screen_fit
