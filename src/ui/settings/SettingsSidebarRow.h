#pragma once

#include <QAbstractButton>

namespace pendra {

// One destination of the settings sidebar: icon and title, in the accent colour on a faint accent
// highlight while selected, in the secondary colour otherwise. The whole rectangle takes clicks.
class SettingsSidebarRow : public QAbstractButton {
    Q_OBJECT
public:
    // symbol: one of our symbols, tinted; empty for the Obsidian row, which draws its own coloured icon.
    SettingsSidebarRow(const QString& title, const QString& symbol, QWidget* parent = nullptr);

    QSize sizeHint() const override { return { 264, 34 }; }

protected:
    void nextCheckState() override;
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
};

} // namespace pendra
