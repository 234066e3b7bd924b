#pragma once

#include <QLabel>

namespace pendra {

// A wrapping label for a centred column (added to its layout with a horizontal alignment): it asks for
// the width of its text on one line, up to its maximum width, and measures its height at the width it
// will get. A plain wrapping label asks for a narrow guess of a width and is measured at the column's
// full width, so a centred one wrapped into more lines than it was given room for and was cut off.
class CentredWrappingLabel : public QLabel {
    Q_OBJECT
public:
    explicit CentredWrappingLabel(const QString& text = {}, QWidget* parent = nullptr);
    explicit CentredWrappingLabel(QWidget* parent)
        : CentredWrappingLabel(QString(), parent)
    {
    }

    QSize sizeHint() const override;
    int heightForWidth(int width) const override;
};

} // namespace pendra
