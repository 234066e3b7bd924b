/*
 * Adds a wrapped line of text on top of a file dialog by emptying its grid layout and refilling it
 * one row lower, and picks an existing folder to open in; a dialog without a grid layout is left
 * as it is.
 */
#include "ui/common/SaveDialogMessage.h"

#include <QFileDialog>
#include <QGridLayout>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

namespace pendra {

void showSaveDialogMessage(QFileDialog* dialog, const QString& message)
{
    auto* grid = qobject_cast<QGridLayout*>(dialog->layout());
    if (!grid)
        return;
    auto* label = new QLabel(message, dialog);
    label->setObjectName(QStringLiteral("saveDialogMessage"));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setAccessibleName(message);

    // A grid takes no new first row: every item moves one row down, with its row's stretch.
    struct Placed {
        QLayoutItem* item;
        int row, column, rowSpan, columnSpan;
    };
    std::vector<Placed> placed;
    int columns = 1;
    // Counting down keeps the remaining indexes valid as items leave, and the position is read
    // before takeAt, after which the grid no longer knows it.
    for (int index = grid->count() - 1; index >= 0; --index) {
        Placed entry {};
        grid->getItemPosition(index, &entry.row, &entry.column, &entry.rowSpan, &entry.columnSpan);
        entry.item = grid->takeAt(index);
        columns = std::max(columns, entry.column + entry.columnSpan);
        placed.push_back(entry);
    }
    const int rows = grid->rowCount();
    std::vector<int> stretch(rows);
    for (int row = 0; row < rows; ++row)
        stretch[row] = grid->rowStretch(row);
    for (int row = rows - 1; row >= 0; --row)
        grid->setRowStretch(row + 1, stretch[row]);
    // Row 0 still has the old first row's stretch, which would let the label take spare height.
    grid->setRowStretch(0, 0);
    grid->addWidget(label, 0, 0, 1, columns);
    // The items were collected last to first, so walking backwards restores their original order.
    for (auto it = placed.rbegin(); it != placed.rend(); ++it)
        grid->addItem(it->item, it->row + 1, it->column, it->rowSpan, it->columnSpan);
}

QString saveDialogFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

} // namespace pendra
