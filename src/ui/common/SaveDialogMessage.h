#pragma once

#include <QString>

class QFileDialog;

namespace pendra {

// Shows a save dialog's message as a line of text above its folder and files. Set as the dialog's
// tooltip, it popped up over every file row instead. A dialog drawn by the desktop has no room for it.
void showSaveDialogMessage(QFileDialog* dialog, const QString& message);

// Where a save dialog for the user's documents opens: their documents folder, or their home folder when
// the desktop never made one (a dialog set to a missing folder opens wherever it was last, or the app started).
QString saveDialogFolder();

} // namespace pendra
