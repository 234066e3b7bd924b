#include "ui/settings/ThemeColorDropdown.h"

#include "ui/common/AccessibleButton.h"
#include "ui/common/FocusWithin.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/Palette.h"
#include "ui/common/Symbols.h"

#include <QAccessibleWidget>
#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace pendra {

namespace {

    // What the open list's rows lie on.
    QColor listBackground()
    {
        return ThemeManager::isDarkMode() ? QColor(44, 44, 46) : QColor(Qt::white);
    }

    // One row of the open list; painted by the dropdown's event filter.
    class ColorRow : public QAbstractButton {
    public:
        ColorRow(ThemeColor color, QWidget* parent)
            : QAbstractButton(parent)
            , color(color)
        {
            setObjectName(QStringLiteral("themeColorRow") + ThemeManager::rawName(color).remove(QLatin1Char(' ')));
            setText(ThemeManager::rawName(color));
            setAccessibleName(text());
            setAttribute(Qt::WA_Hover);
            setMouseTracking(true);
            setFixedHeight(32);
            keyboard_focus::track(this);
        }
        ThemeColor color;
        bool hovered = false;
        bool chosen = false;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QColor swatch = ThemeColorDropdown::swatch(color);
            QColor behind = listBackground();
            // The keyboard's row is lit as the pointer's is.
            if (hovered || keyboard_focus::showsRing(this)) {
                QPainterPath path;
                path.addRoundedRect(QRectF(rect()), 6, 6);
                painter.fillPath(path, palette::withOpacity(swatch, 0.2));
                behind = palette::over(palette::withOpacity(swatch, 0.2), behind);
            }
            painter.setPen(Qt::NoPen);
            painter.setBrush(swatch);
            painter.drawEllipse(QRectF(12, height() / 2.0 - 6, 12, 12));
            QFont font = QApplication::font();
            font.setPixelSize(13);
            painter.setFont(font);
            painter.setPen(palette::primaryText());
            painter.drawText(QRect(34, 0, width() - 34 - 30, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
            // The mark is shaded as far as it reads on the row, as the accent's marks are: a yellow or light blue
            // check on the light list, or a purple one on the dark list, was barely to be seen.
            if (chosen)
                symbols::paint(painter, QStringLiteral("checkmark"),
                    QRectF(width() - 12 - 12, height() / 2.0 - 6, 12, 12), palette::readableOn(swatch, behind));
        }
    };

} // namespace

ThemeColorDropdown::ThemeColorDropdown(QWidget* parent)
    : QAbstractButton(parent)
{
    // One choice of several to assistive technology, checked for the chosen colour: as a plain button the row
    // said nothing of which colour the check mark was on.
    installAccessibleButton<ColorRow>(QAccessible::RadioButton, [](const ColorRow& row, QAccessible::State& state) {
        state.checkable = true;
        state.checked = row.chosen;
    });
    setObjectName(QStringLiteral("settingsThemeColorDropdown"));
    // It paints its colour's name itself: a screen reader hears the row's label and the colour chosen.
    setAccessibleName(QStringLiteral("Theme Color"));
    setAccessibleDescription(ThemeManager::rawName(m_selection));
    setCursor(Qt::PointingHandCursor);
    keyboard_focus::track(this);
    connect(this, &QAbstractButton::clicked, this, [this] { setShowing(!m_isShowing); });
}

void ThemeColorDropdown::setSelection(ThemeColor color)
{
    m_selection = color;
    setAccessibleDescription(ThemeManager::rawName(color));
    update();
}

void ThemeColorDropdown::setShowing(bool showing)
{
    if (showing == m_isShowing)
        return;
    m_isShowing = showing;
    if (showing) {
        openList();
    } else if (m_list) {
        m_list->hide();
        m_list->deleteLater();
        m_list = nullptr;
    }
    emit isShowingChanged(showing);
}

void ThemeColorDropdown::openList()
{
    m_list = new QFrame(this, Qt::Popup);
    m_list->setObjectName(QStringLiteral("themeColorList"));
    m_list->setAttribute(Qt::WA_DeleteOnClose);
    m_list->setFixedWidth(160);
    m_list->setStyleSheet(
        QStringLiteral("#themeColorList { background: %1; border: 1px solid %2; border-radius: 8px; }")
            .arg(palette::css(listBackground()), palette::css(palette::border())));
    auto* column = new QVBoxLayout(m_list);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(2);
    for (ThemeColor color : ThemeManager::allThemeColors()) {
        auto* row = new ColorRow(color, m_list);
        row->chosen = color == m_selection;
        row->installEventFilter(this);
        connect(row, &QAbstractButton::clicked, this, [this, color] { choose(color); });
        column->addWidget(row);
    }
    m_list->installEventFilter(this);
    m_list->adjustSize();
    m_list->move(mapToGlobal(QPoint(0, height() + 4)));
    // Opened from the keyboard, the list's focus is lit, as the dropdown's was; opened with a click, the
    // chosen row takes the keys unlit.
    const bool fromKeyboard = keyboard_focus::showsRing(this);
    m_list->show();
    for (ColorRow* row : m_list->findChildren<ColorRow*>())
        if (row->chosen)
            row->setFocus(fromKeyboard ? Qt::TabFocusReason : Qt::MouseFocusReason);
}

void ThemeColorDropdown::choose(ThemeColor color)
{
    m_selection = color;
    setAccessibleDescription(ThemeManager::rawName(color));
    emit selectionChosen(color);
    setShowing(false);
    update();
}

bool ThemeColorDropdown::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::Hide && m_isShowing) {
        // Closed by a click outside.
        m_isShowing = false;
        m_list->deleteLater();
        m_list = nullptr;
        emit isShowingChanged(false);
        return false;
    }
    if (auto* row = dynamic_cast<ColorRow*>(watched)) {
        if (event->type() == QEvent::KeyPress && m_list) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Down || key == Qt::Key_Up) {
                focusNextWithin(m_list, key == Qt::Key_Down);
                return true;
            }
            // A button takes only Space; in a list Return picks the row too, as it does in every other list.
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                row->click();
                return true;
            }
            return false;
        }
        if (event->type() == QEvent::Enter || event->type() == QEvent::HoverEnter) {
            m_hoveredColor = row->color;
        } else if (event->type() == QEvent::Leave || event->type() == QEvent::HoverLeave) {
            m_hoveredColor.reset();
        } else {
            return false;
        }
        if (m_list)
            for (ColorRow* each : m_list->findChildren<ColorRow*>())
                each->hovered = m_hoveredColor == each->color;
        if (m_list)
            m_list->update();
    }
    return false;
}

void ThemeColorDropdown::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath path;
    path.addRoundedRect(frame, 6, 6);
    painter.fillPath(path, ThemeManager::isDarkMode() ? QColor(255, 255, 255, 18) : QColor(Qt::white));
    painter.setPen(QPen(palette::withOpacity(Qt::gray, 0.3), 1));
    painter.drawPath(path);
    // Tab shows where the focus is, in place of the thin border; a click lights nothing.
    if (keyboard_focus::showsRing(this)) {
        QPainterPath ring;
        ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 5, 5);
        painter.strokePath(ring, QPen(ThemeManager::themeAccent(), 2));
    }
    painter.setPen(Qt::NoPen);
    painter.setBrush(swatch(m_selection));
    painter.drawEllipse(QRectF(10, height() / 2.0 - 6, 12, 12));
    QFont font = QApplication::font();
    font.setPixelSize(13);
    painter.setFont(font);
    painter.setPen(palette::primaryText());
    painter.drawText(QRect(30, 0, width() - 30 - 24, height()), Qt::AlignVCenter | Qt::AlignLeft,
        ThemeManager::rawName(m_selection));
    symbols::paint(painter, QStringLiteral("chevron-up-chevron-down"),
        QRectF(width() - 10 - 10, height() / 2.0 - 5, 10, 10), palette::secondaryText());
}

} // namespace pendra
