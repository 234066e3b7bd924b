#pragma once

#include <QString>

class QFileDialog;

namespace pendra {

// Shows a save dialog's message as a line of text above its folder and files. Set as the dialog's
// tooltip, it popped up over every file row instead. A dialog drawn by the desktop has no room for it.
void showSaveDialogMessage(QFileDialog* dialog, const QString& message);

} // namespace pendra
