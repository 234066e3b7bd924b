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

namespace accessible_button_detail {

    template <typename Row> struct Kind {
        static inline QAccessible::Role role = QAccessible::Button;
        static inline void (*stateOf)(const Row&, QAccessible::State&) = nullptr;

        static QAccessibleInterface* factory(const QString&, QObject* object)
        {
            auto* row = dynamic_cast<Row*>(object);
            if (!row)
                return nullptr;
            return new AccessibleButton(row, role, [](const QAbstractButton* button, QAccessible::State& state) {
                stateOf(*static_cast<const Row*>(button), state);
            });
        }
    };

} // namespace accessible_button_detail

// Has a screen reader read every Row (a button drawn as something else) as an AccessibleButton in this role,
// with the state stateOf reads from the row. The first call for a Row installs it; later ones do nothing.
template <typename Row>
void installAccessibleButton(QAccessible::Role role, void (*stateOf)(const Row&, QAccessible::State&))
{
    using Kind = accessible_button_detail::Kind<Row>;
    if (Kind::stateOf)
        return;
    Kind::role = role;
    Kind::stateOf = stateOf;
    QAccessible::installFactory(&Kind::factory);
}

} // namespace pendra
