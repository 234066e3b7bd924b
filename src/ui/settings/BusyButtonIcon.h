#pragma once

#include <QIcon>
#include <QObject>

class QAbstractButton;
class QVariantAnimation;

namespace pendra {

// A small turning ring in a button's icon place while the button's work runs ("Sending...",
// "Deleting Account…"), so the wait shows as progress; the button's own icon comes back when the work
// ends. The ring turns only while the button is on screen.
class BusyButtonIcon : public QObject {
    Q_OBJECT
public:
    static constexpr int kFrame = 16;
    static constexpr double kScale = 0.7;

    // A child of button.
    explicit BusyButtonIcon(QAbstractButton& button);

    // The icon the button shows when it is not busy (none by default); set while busy, it waits.
    void setRestingIcon(const QIcon& icon);
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }
    bool isTurning() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void turn();
    void drawFrame(double rotation);

    QAbstractButton& m_button;
    QVariantAnimation* m_turn = nullptr;
    QIcon m_restingIcon;
    bool m_busy = false;
};

} // namespace pendra
