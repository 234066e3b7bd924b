#pragma once

#include "ui/common/Palette.h"

#include <QLabel>
#include <QPainter>
#include <QWidget>

// Small pieces the notes list's views share.
namespace pendra::notes_list {

// A label that shows its text as it is: folder and tag names are never read as markup.
inline QLabel* plainLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// A one-pixel line in the border colour, as wide as its layout makes it.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent)
        : QWidget(parent)
    {
        setFixedHeight(1);
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), palette::border()); }
};

} // namespace pendra::notes_list
