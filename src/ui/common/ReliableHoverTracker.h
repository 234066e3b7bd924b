#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

namespace pendra {

// Whether the pointer is over a widget, kept right when the widget moves or is resized under a still
// pointer (a list scrolling): each move, resize and show checks the real pointer position. A hidden
// widget, or one that leaves its window, is not hovered. hoverChanged() is emitted only on a change.
// It never takes clicks. Owned by the widget.
class ReliableHoverTracker : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isHovering READ isHovering NOTIFY hoverChanged)
public:
    explicit ReliableHoverTracker(QWidget* view);

    bool isHovering() const { return m_isHovering; }
    // Compares the pointer's position with the widget's area now.
    void recheck();

signals:
    void hoverChanged(bool hovering);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void report(bool hovering);

    QPointer<QWidget> m_view;
    bool m_isHovering = false;
};

} // namespace pendra
