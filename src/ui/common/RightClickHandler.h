#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace pendra {

// Runs an action on a right mouse-down over a widget (and on the keyboard's context-menu key while it
// has focus). The event stops there: no other context menu comes from the widget. Left clicks pass on
// untouched. Owned by the widget; the action can be replaced at any time.
class RightClickHandler : public QObject {
    Q_OBJECT
public:
    RightClickHandler(QWidget* view, std::function<void()> onRightClick);

    void setOnRightClick(std::function<void()> onRightClick) { m_onRightClick = std::move(onRightClick); }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_view;
    std::function<void()> m_onRightClick;
};

} // namespace pendra
