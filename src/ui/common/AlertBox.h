#pragma once

#include <QMessageBox>

namespace pendra {

// An alert with its heading as the box's own text and the message under it, both plain text. Many
// desktops and tiling window managers draw dialogs without a title bar, so a heading kept only in
// the window title would never be seen. The caller adds the buttons and decides the box's lifetime.
QMessageBox* newAlertBox(QWidget* parent, QMessageBox::Icon icon, const QString& heading, const QString& message = {});

// Sets the message under box's heading, shown as plain text.
void setAlertMessage(QMessageBox& box, const QString& message);

} // namespace pendra
