#include "ui/settings/SegmentedControl.h"

#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/Palette.h"
#include "ui/common/Symbols.h"

#include <QAccessibleWidget>
#include <QButtonGroup>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPushButton>

#include <algorithm>

namespace pendra {

namespace {

    // A group to assistive technology, as a group box is, named by its own accessible name or else by the label
    // it is the buddy of: a screen reader says which picker a segment belongs to, where the segments alone read
    // alike ("Always record", "Ask", "Never" for each meeting app).
    QAccessibleInterface* groupFactory(const QString& className, QObject* object)
    {
        auto* control = qobject_cast<SegmentedControl*>(object);
        if (!control || className != QLatin1String(SegmentedControl::staticMetaObject.className()))
            return nullptr;
        return new QAccessibleWidget(control, QAccessible::Grouping);
    }

} // namespace

SegmentedControl::SegmentedControl(const QStringList& labels, QWidget* parent)
    : QWidget(parent)
    , m_group(new QButtonGroup(this))
{
    static const bool installed = [] {
        QAccessible::installFactory(groupFactory);
        return true;
    }();
    Q_UNUSED(installed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_group->setExclusive(true);
    for (int i = 0; i < labels.size(); ++i) {
        auto* button = new QPushButton(labels.at(i), this);
        button->setCheckable(true);
        keyboard_focus::track(button);
        button->setCursor(Qt::PointingHandCursor);
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        button->setProperty("segmentPosition",
            labels.size() == 1           ? "only"
                : i == 0                 ? "first"
                : i == labels.size() - 1 ? "last"
                                         : "middle");
        m_group->addButton(button, i);
        button->installEventFilter(this);
        row->addWidget(button);
        m_symbols.append(QString());
    }
    connect(m_group, &QButtonGroup::idClicked, this, &SegmentedControl::activated);
    connect(m_group, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked) {
            keepTabOnChoice();
            refreshTheme();
        }
    });
    keepTabOnChoice();
    refreshTheme();
}

void SegmentedControl::keepTabOnChoice()
{
    // Tab enters and leaves the picker at its chosen segment, the first when none is, as with any group of options;
    // the arrow keys move between the segments.
    const int chosen = std::max(currentIndex(), 0);
    for (int i = 0; i < count(); ++i)
        m_group->button(i)->setFocusPolicy(i == chosen ? Qt::StrongFocus : Qt::ClickFocus);
}

bool SegmentedControl::eventFilter(QObject* watched, QEvent* event)
{
    auto* segment = qobject_cast<QAbstractButton*>(watched);
    if (!segment || m_group->id(segment) < 0)
        return QWidget::eventFilter(watched, event);
    // A segment pressed and not let go takes Tab with it; leaving the picker puts Tab back on the choice.
    if (event->type() == QEvent::FocusOut)
        keepTabOnChoice();
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    if (key->modifiers() != Qt::NoModifier && key->modifiers() != Qt::KeypadModifier)
        return false;
    const bool backwards = key->key() == Qt::Key_Up || key->key() == (isRightToLeft() ? Qt::Key_Right : Qt::Key_Left);
    const bool forwards = key->key() == Qt::Key_Down || key->key() == (isRightToLeft() ? Qt::Key_Left : Qt::Key_Right);
    if (!backwards && !forwards)
        return false;
    // The neighbour is chosen as it takes the keyboard; past the ends the key goes on to the page.
    for (int i = m_group->id(segment) + (forwards ? 1 : -1); i >= 0 && i < count(); i += forwards ? 1 : -1) {
        QAbstractButton* next = m_group->button(i);
        if (!next->isEnabled() || next->isHidden())
            continue;
        next->setFocus(Qt::TabFocusReason);
        next->click();
        return true;
    }
    return false;
}

void SegmentedControl::setSegmentIcon(int index, const QString& symbol)
{
    m_symbols[index] = symbol;
    refreshTheme();
}

int SegmentedControl::currentIndex() const
{
    return m_group->checkedId();
}

void SegmentedControl::setCurrentIndex(int index)
{
    if (index < 0 || index >= count()) {
        // An exclusive group keeps one checked button; let go of it for "nothing chosen".
        m_group->setExclusive(false);
        for (QAbstractButton* button : m_group->buttons())
            button->setChecked(false);
        m_group->setExclusive(true);
    } else {
        m_group->button(index)->setChecked(true);
    }
    keepTabOnChoice();
    refreshTheme();
}

QAbstractButton* SegmentedControl::segment(int index) const
{
    return m_group->button(index);
}

int SegmentedControl::count() const
{
    return int(m_group->buttons().size());
}

void SegmentedControl::setPreferredWidth(int width)
{
    m_preferredWidth = width;
    updateGeometry();
}

QSize SegmentedControl::sizeHint() const
{
    QSize hint = QWidget::sizeHint();
    hint.setWidth(std::max(hint.width(), m_preferredWidth));
    return hint;
}

void SegmentedControl::refreshTheme()
{
    const QColor accent = ThemeManager::themeAccent();
    const QColor text = palette::primaryText();
    const bool dark = ThemeManager::isDarkMode();
    const QColor base = dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 10);
    const QColor border = dark ? QColor(255, 255, 255, 40) : QColor(0, 0, 0, 40);
    // Slim side padding: the segments share out whatever width the picker is given, and it leaves the four
    // feedback categories with their symbols room in the pane at the window's least size.
    setStyleSheet(QStringLiteral(
        "QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 4px 6px; min-height: 18px; "
        "border-radius: 0px; }"
        "QPushButton[segmentPosition=\"first\"] { border-top-left-radius: 6px; border-bottom-left-radius: 6px; }"
        "QPushButton[segmentPosition=\"last\"] { border-top-right-radius: 6px; border-bottom-right-radius: 6px; }"
        "QPushButton[segmentPosition=\"only\"] { border-radius: 6px; }"
        "QPushButton[segmentPosition=\"middle\"], QPushButton[segmentPosition=\"last\"] { border-left: none; }"
        "QPushButton:checked { background: %4; color: %7; border-color: %4; }"
        "QPushButton:hover:!checked { background: %5; }"
        // Keyboard focus: a ring 2 px wide, the padding giving its width back so the label stays put.
        "QPushButton[keyboardFocus=\"true\"] { border: 2px solid %4; padding: 3px 5px; }"
        "QPushButton[segmentPosition=\"middle\"][keyboardFocus=\"true\"], "
        "QPushButton[segmentPosition=\"last\"][keyboardFocus=\"true\"] "
        "{ border-left: 2px solid %4; padding-left: 4px; }"
        "QPushButton:checked[keyboardFocus=\"true\"] { border-color: %6; }")
                      .arg(palette::css(base), palette::css(text), palette::css(border), palette::css(accent),
                          palette::css(palette::withOpacity(accent, 0.12)),
                          palette::css(palette::withOpacity(text, 0.75)), palette::css(palette::textOn(accent))));
    for (int i = 0; i < count(); ++i) {
        if (m_symbols.at(i).isEmpty())
            continue;
        QAbstractButton* button = m_group->button(i);
        button->setIcon(QIcon(symbols::pixmap(
            m_symbols.at(i), 14, button->isChecked() ? palette::textOn(accent) : text, devicePixelRatioF())));
    }
}

} // namespace pendra
