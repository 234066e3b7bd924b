/*
 * Draws a combo box entirely by hand and styles its drop-down list through a style sheet. The
 * theme's change signal leads to applyTheme, which rebuilds the list's sheet and asks for a
 * repaint; paintEvent reads the palette afresh each time, so the closed field stores no colours.
 * The focus handlers keep one flag, m_focusRing, which paintEvent combines with hasFocus() to
 * choose between the ring and the plain border. sizeHint and paintEvent share the inset and
 * chevron constants, so their arithmetic has to change together.
 */
#include "ui/common/ThemedComboBox.h"

#include "ui/common/Palette.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"

#include <QAbstractItemView>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace pendra {

namespace {
    constexpr int kTextInset = 10;
    constexpr int kChevron = 10;
    constexpr int kHeight = 26;
}

ThemedComboBox::ThemedComboBox(int pixelSize, QWidget* parent)
    : QComboBox(parent)
{
    // Makes Qt repaint when the pointer enters or leaves, which the underMouse() checks in
    // paintEvent rely on.
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    if (pixelSize > 0) {
        QFont small = font();
        small.setPixelSize(pixelSize);
        setFont(small);
    }
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &ThemedComboBox::applyTheme);
    // The signal reports only later changes, so the first styling is applied here.
    applyTheme();
}

QSize ThemedComboBox::sizeHint() const
{
    int widest = 0;
    const QFontMetrics metrics(font());
    for (int i = 0; i < count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(itemText(i)));
    // Reserves 12 px between text and chevron where paintEvent takes 6, so the widest item is not
    // elided at this size: for 80 px of text the width is 122, and paintEvent leaves 122 - 20 - 10
    // - 6 = 86 for it. With no items the width is 42.
    return { kTextInset + widest + 12 + kChevron + kTextInset, std::max(kHeight, metrics.height() + 10) };
}

QSize ThemedComboBox::minimumSizeHint() const
{
    return sizeHint();
}

void ThemedComboBox::applyTheme()
{
    const QString css
        = QStringLiteral("QListView { background: %1; color: %2; border: 1px solid %3; padding: 4px; outline: none; }"
                         "QListView::item { padding: 4px 8px; border-radius: 4px; }"
                         "QListView::item:hover { background: %4; }"
                         "QListView::item:selected { background: %5; color: %6; }");
    const QColor accent = ThemeManager::themeAccent();
    // The colours are written into the sheet as text, so it must be set again whenever the theme
    // changes.
    view()->setStyleSheet(css.arg(palette::css(palette::secondaryBackground()), palette::css(palette::primaryText()),
        palette::css(palette::border()), palette::css(palette::withOpacity(accent, 0.15)), palette::css(accent),
        palette::css(palette::textOn(accent))));
    update();
}

void ThemedComboBox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ThemeManager::themeAccent();
    const QRectF frame = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QPainterPath path;
    path.addRoundedRect(frame, 6, 6);
    painter.fillPath(path, ThemeManager::isDarkMode() ? QColor(255, 255, 255, 18) : QColor(Qt::white));
    if (underMouse() && isEnabled())
        painter.fillPath(path, palette::withOpacity(accent, 0.08));
    if (hasFocus() && m_focusRing) {
        painter.setPen(QPen(palette::withOpacity(accent, 0.55), 2));
        // Inset by half the 2 px pen, so the stroke covers the outermost 2 px without being
        // clipped.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    } else {
        painter.setPen(QPen(underMouse() ? palette::withOpacity(accent, 0.5) : palette::border(), 1));
        painter.drawPath(path);
    }
    painter.setFont(font());
    painter.setPen(isEnabled() ? palette::primaryText() : palette::secondaryText());
    const QRect textRect(kTextInset, 0, width() - kTextInset * 2 - kChevron - 6, height());
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine,
        fontMetrics().elidedText(currentText(), Qt::ElideRight, textRect.width()));
    symbols::paint(painter, QStringLiteral("chevron-up-chevron-down"),
        QRectF(width() - kTextInset - kChevron, height() / 2.0 - kChevron / 2.0, kChevron, kChevron),
        palette::secondaryText());
}

// The ring marks keyboard focus only: a click does not light it, and the list's closing keeps
// whichever it was.
void ThemedComboBox::focusInEvent(QFocusEvent* event)
{
    if (event->reason() != Qt::PopupFocusReason)
        m_focusRing = event->reason() != Qt::MouseFocusReason;
    QComboBox::focusInEvent(event);
}

void ThemedComboBox::focusOutEvent(QFocusEvent* event)
{
    // Opening the list also takes the focus, with the popup reason; the flag survives that so the
    // ring can return afterwards.
    if (event->reason() != Qt::PopupFocusReason)
        m_focusRing = false;
    QComboBox::focusOutEvent(event);
}

} // namespace pendra
