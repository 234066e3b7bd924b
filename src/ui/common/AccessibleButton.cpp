#include "ui/common/AccessibleButton.h"

namespace pendra {

AccessibleButton::AccessibleButton(QAbstractButton* button, QAccessible::Role role, StateOf stateOf)
    : QAccessibleWidget(button, role)
    , m_stateOf(std::move(stateOf))
{
}

QAbstractButton* AccessibleButton::button() const
{
    return static_cast<QAbstractButton*>(widget());
}

QAccessible::State AccessibleButton::state() const
{
    QAccessible::State state = QAccessibleWidget::state();
    m_stateOf(button(), state);
    return state;
}

QString AccessibleButton::text(QAccessible::Text t) const
{
    const QString text = QAccessibleWidget::text(t);
    return t == QAccessible::Name && text.isEmpty() ? button()->text() : text;
}

QStringList AccessibleButton::actionNames() const
{
    return QStringList { pressAction() } + QAccessibleWidget::actionNames();
}

void AccessibleButton::doAction(const QString& action)
{
    if (action == pressAction())
        button()->click();
    else
        QAccessibleWidget::doAction(action);
}

} // namespace pendra
