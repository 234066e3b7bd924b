#include "ui/settings/SettingsSidebarRow.h"

#include "ui/common/AccessibleButton.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/Palette.h"
#include "ui/common/Symbols.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

namespace pendra {

SettingsSidebarRow::SettingsSidebarRow(const QString& title, const QString& symbol, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
{
    // A page tab to assistive technology, selected while its page shows: as a checkable button it was read as
    // a check box, "checked" for the page shown and "not checked" for the rest.
    installAccessibleButton<SettingsSidebarRow>(
        QAccessible::PageTab, [](const SettingsSidebarRow& row, QAccessible::State& state) {
            state.selectable = true;
            state.selected = row.isChecked();
        });
    setText(title);
    setCheckable(true);
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(34);
    setAccessibleName(title);
    keyboard_focus::track(this);
    // The button tells only of its check state, which a page tab does not have: a screen reader is told of the
    // selection, so it hears which page is now shown.
    connect(this, &QAbstractButton::toggled, this, [this] {
        if (!QAccessible::isActive())
            return;
        QAccessible::State changed;
        changed.selected = true;
        QAccessibleStateChangeEvent event(this, changed);
        QAccessible::updateAccessibility(&event);
    });
}

void SettingsSidebarRow::nextCheckState()
{
    // Clicking the selected row keeps it selected, without a moment unselected for a screen reader to announce.
    setChecked(true);
}

void SettingsSidebarRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    const QColor accent = ThemeManager::themeAccent();
    // The sidebar's own grey is within a shade of the secondary background.
    const QColor colour = selected
        ? palette::accentOn(palette::over(palette::withOpacity(accent, 0.14), palette::secondaryBackground()))
        : palette::secondaryText();
    if (selected) {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, palette::withOpacity(accent, 0.14));
    }
    // Tabbing through the sidebar shows where the focus is; a click lights nothing.
    if (hasFocus() && property(keyboard_focus::kProperty).toBool()) {
        painter.setPen(QPen(palette::withOpacity(accent, 0.5), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
    }
    const QRectF icon(20, height() / 2.0 - 8, 16, 16);
    if (m_symbol.isEmpty()) {
        painter.setOpacity(selected ? 1.0 : 0.9);
        QIcon(QStringLiteral(":/settings/obsidian-icon.svg")).paint(&painter, icon.toRect());
        painter.setOpacity(1.0);
    } else {
        symbols::paint(painter, m_symbol, icon, colour);
    }
    QFont font = QApplication::font();
    font.setPixelSize(14);
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(QRect(48, 0, width() - 48 - 20, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace pendra
