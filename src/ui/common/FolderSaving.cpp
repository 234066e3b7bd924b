#include "ui/common/FolderSaving.h"

#include "platform/Console.h"
#include "store/ManagedObjectContext.h"
#include "store/StoreError.h"
#include "ui/common/AlertBox.h"

#include <QMessageBox>

namespace pendra {

bool saveFolderChanges(ManagedObjectContext* context, QWidget* parent, const QString& who)
{
    if (!context)
        return false;
    try {
        context->save();
        return true;
    } catch (const StoreError& error) {
        console(QStringLiteral("%1 save failed: %2").arg(who, error.message));
        auto* alert = newAlertBox(parent, QMessageBox::Warning, QStringLiteral("Couldn't Save Folders"),
            QStringLiteral("Your folder change is kept and will be saved with your next change.\n\n%1")
                .arg(error.message));
        alert->setObjectName(QStringLiteral("folderSaveFailedAlert"));
        alert->setAttribute(Qt::WA_DeleteOnClose);
        alert->setStandardButtons(QMessageBox::Ok);
        alert->setWindowModality(Qt::WindowModal);
        alert->open();
        return false;
    }
}

} // namespace pendra
