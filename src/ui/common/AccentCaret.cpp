#include "ui/common/AccentCaret.h"

#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>
#include <QTimer>
#include <QWidget>

namespace pendra {

namespace {
    constexpr int kCaretWidth = 2;
}

AccentCaret::AccentCaret(QWidget* editor, QWidget* paintTarget, std::function<QRect()> cursorRect)
    : QObject(editor)
    , m_editor(editor)
    , m_paintTarget(paintTarget)
    , m_cursorRect(std::move(cursorRect))
{
    m_blink = new QTimer(this);
    connect(m_blink, &QTimer::timeout, this, [this] {
        m_visible = !m_visible;
        if (m_paintTarget)
            m_paintTarget->update();
    });
    editor->installEventFilter(this);
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &AccentCaret::applyTheme);
    applyTheme();
}

void AccentCaret::applyTheme()
{
    setCursorColor(ThemeManager::themeAccent());
}

void AccentCaret::setCursorColor(const QColor& colour)
{
    m_cursorColor = colour;
    if (!m_editor)
        return;
    QPalette palette = m_editor->palette();
    QColor selection = colour;
    selection.setAlphaF(float(kSelectionAlpha));
    // White only where it reads on the tint: on the light background the wash is pale.
    const QColor selectedText = palette::textOn(palette::over(selection, palette::secondaryBackground()));
    for (auto group : { QPalette::Active, QPalette::Inactive }) {
        palette.setColor(group, QPalette::Highlight, selection);
        palette.setColor(group, QPalette::HighlightedText, selectedText);
    }
    m_editor->setPalette(palette);
    m_editor->update();
}

void AccentCaret::restartBlink()
{
    m_visible = true;
    const int flash = QApplication::cursorFlashTime();
    if (flash > 0 && m_editor && m_editor->hasFocus())
        m_blink->start(flash / 2);
    else
        m_blink->stop();
    if (m_paintTarget)
        m_paintTarget->update();
}

void AccentCaret::paint(QPainter& painter) const
{
    if (!m_editor || !m_editor->hasFocus() || !m_visible)
        return;
    // A text edit whose own caret is hidden reports the caret's place as a rect of no width, which is no
    // "valid" rect: only its height says whether there is a place.
    const QRect at = m_cursorRect();
    if (at.height() <= 0)
        return;
    const int x = at.center().x() - kCaretWidth / 2 + 1;
    painter.fillRect(QRect(x, at.top(), kCaretWidth, at.height()), m_cursorColor);
}

bool AccentCaret::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_editor) {
        switch (event->type()) {
        case QEvent::FocusIn:
            restartBlink();
            break;
        case QEvent::FocusOut:
            m_blink->stop();
            m_visible = true;
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace pendra
