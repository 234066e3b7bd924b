#include "ui/common/AlertBox.h"

#include <QLabel>

namespace pendra {

QMessageBox* newAlertBox(QWidget* parent, QMessageBox::Icon icon, const QString& heading, const QString& message)
{
    auto* box = new QMessageBox(parent);
    box->setIcon(icon);
    box->setTextFormat(Qt::PlainText);
    box->setWindowTitle(heading);
    box->setText(heading);
    // What an alert says (an address to write to, a folder, a server's reply) can be selected and copied.
    box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    setAlertMessage(*box, message);
    return box;
}

void setAlertMessage(QMessageBox& box, const QString& message)
{
    box.setInformativeText(message);
    // The box's text format does not reach the message's label, which would take markup in a server
    // reply or a folder name as rich text.
    if (auto* label = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        label->setTextFormat(Qt::PlainText);
        // The box's own interaction flags do not reach it either.
        label->setTextInteractionFlags(box.textInteractionFlags());
    }
}

} // namespace pendra
