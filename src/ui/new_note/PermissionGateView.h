#pragma once

#include <QStringList>
#include <QWidget>

#include <functional>

class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace pendra {

// The full-window screen that stands in for the notes workspace while Pendra may not capture system
// audio: a header with the app's icon, name and a status badge, and a card with a title, an
// explanation, four setup steps, two buttons and a footnote. It keeps no state and decides nothing:
// the buttons run the two actions the root view hands in, and the gate goes when the root view sees
// a new permission status.
class PermissionGateView : public QWidget {
    Q_OBJECT
public:
    enum class Mode { request, denied };
    Q_ENUM(Mode)

    struct Texts {
        QString badge;
        QString badgeSymbol;
        QString title;
        QString subtitle;
        QString primaryButton;
        QString primarySymbol;
        QString secondaryButton;
        QStringList steps;
    };
    // The steps and buttons speak of the sound server and the desktop's sound settings, which is what
    // grants or withholds audio capture on Linux; there is no system-wide recording switch to name.
    static Texts texts(Mode mode);
    static QString footnote();

    PermissionGateView(
        Mode mode, std::function<void()> primaryAction, std::function<void()> refreshAction, QWidget* parent = nullptr);

    Mode mode() const { return m_mode; }
    // Rebuilds the texts for the other mode; the actions stay.
    void setMode(Mode mode, std::function<void()> primaryAction, std::function<void()> refreshAction);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyMode();
    void applyTheme();
    bool usesDarkScheme() const;

    Mode m_mode;
    std::function<void()> m_primaryAction;
    std::function<void()> m_refreshAction;
    QWidget* m_card = nullptr;
    QLabel* m_icon = nullptr;
    QLabel* m_wordmark = nullptr;
    QLabel* m_caption = nullptr;
    QFrame* m_badge = nullptr;
    QLabel* m_badgeSymbol = nullptr;
    QLabel* m_badgeText = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QLabel* m_heading = nullptr;
    QVBoxLayout* m_steps = nullptr;
    QPushButton* m_primary = nullptr;
    QPushButton* m_secondary = nullptr;
    QLabel* m_footnote = nullptr;
    QWidget* m_divider = nullptr;
};

} // namespace pendra
