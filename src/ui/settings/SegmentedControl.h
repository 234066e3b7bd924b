#pragma once

#include <QIcon>
#include <QWidget>

class QButtonGroup;
class QAbstractButton;

namespace pendra {

// A row of joined, mutually exclusive segments tinted with the accent colour. Its index is -1 while no
// segment is chosen; choosing one by hand emits activated(), setting it from code does not.
class SegmentedControl : public QWidget {
    Q_OBJECT
public:
    explicit SegmentedControl(const QStringList& labels, QWidget* parent = nullptr);

    void setSegmentIcon(int index, const QString& symbol);
    int currentIndex() const;
    void setCurrentIndex(int index);
    QAbstractButton* segment(int index) const;
    int count() const;
    // Recolours the segments after a theme change.
    void refreshTheme();
    // The width it asks for: at least this, and as much as the segments need to show their labels whole.
    void setPreferredWidth(int width);
    QSize sizeHint() const override;

signals:
    void activated(int index);

protected:
    // The arrow keys choose the segment beside the one with the keyboard.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void keepTabOnChoice();

    QButtonGroup* m_group = nullptr;
    QStringList m_symbols;
    int m_preferredWidth = 0;
};

} // namespace pendra
