#pragma once

#include <QAccessibleWidget>
#include <QAbstractButton>

#include <functional>

namespace pendra {

// A drawn button read by a screen reader in the role its look gives it (a page tab, a choice of one, a header
// that opens and shuts) with the state its look shows, and pressed as a button is.
class AccessibleButton : public QAccessibleWidget {
public:
    using StateOf = std::function<void(const QAbstractButton*, QAccessible::State&)>;

    AccessibleButton(QAbstractButton* button, QAccessible::Role role, StateOf stateOf);

    QAccessible::State state() const override;
    QString text(QAccessible::Text t) const override;
    QStringList actionNames() const override;
    void doAction(const QString& action) override;

private:
    QAbstractButton* button() const;

    StateOf m_stateOf;
};

} // namespace pendra
