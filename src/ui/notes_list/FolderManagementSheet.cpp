/*
 * Lets the user create, rename and delete folders from one dialog whose rows are painted by a
 * delegate rather than built from widgets. An action changes a Folder in the view context and
 * saves; the context's change signal then makes FolderListModel fetch again on a later turn of the
 * event loop, and its refreshed signal runs updateContent, which picks the list or the empty page
 * and finishes what had to wait for the new rows. A rename lives in the sheet's own members,
 * because its editor sits on a list row and goes when the rows are rebuilt. The state of that
 * field is therefore taken before a model reset and put back after it. Button positions come from
 * two static functions that painting, clicks and tooltips share.
 */
#include "ui/notes_list/FolderManagementSheet.h"

#include "store/Folder.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "ui/common/AlertBox.h"
#include "ui/common/FolderSaving.h"
#include "ui/common/IsolatedName.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/OneLineValidator.h"
#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/PlainToolTip.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/ScreenFit.h"
#include "ui/notes_list/FolderListModel.h"
#include "ui/notes_list/ListWidgets.h"

#include <QApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStackedWidget>
#include <QStyledItemDelegate>
#include <QToolTip>
#include <QVBoxLayout>

#include <utility>

namespace pendra {

namespace {

    using notes_list::Divider;
    using notes_list::plainLabel;

    // An item is 32 + 6 = 38 px high, of which the top 32 are painted and the last 6 stay empty as
    // the space to the next row.
    constexpr int kSheetRowHeight = 32;
    constexpr int kSheetRowGap = 6;
    constexpr int kButtonSize = 20;

    QColor destructiveRed()
    {
        return ThemeManager::isDarkMode() ? QColor(255, 69, 58) : QColor(255, 59, 48);
    }

    void paintRowBackground(QPainter& painter, const QRect& rect)
    {
        QPainterPath background;
        background.addRoundedRect(QRectF(rect), 6, 6);
        painter.fillPath(background, palette::withOpacity(palette::border(), 0.25));
    }

    // The pencil and the trash can are pictures, not widgets, so this class also does their hit
    // testing and tooltips. All three ask renameButtonRect and deleteButtonRect with the same item
    // rect, which keeps what is seen and what reacts in one place.
    class SheetRowDelegate : public QStyledItemDelegate {
    public:
        // The sheet is the parent as well as m_sheet, so the delegate goes when the sheet does and
        // the plain pointer needs no guard.
        explicit SheetRowDelegate(FolderManagementSheet* sheet)
            : QStyledItemDelegate(sheet)
            , m_sheet(sheet)
        {
        }

        QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
        {
            // The height is what counts here: the list stretches its rows to the width of its
            // viewport, so 200 is just a least width.
            return { 200, kSheetRowHeight + kSheetRowGap };
        }

        static QRect rowRect(const QRect& itemRect) { return itemRect.adjusted(0, 0, 0, -kSheetRowGap); }

        // Where the name goes: after the icon, up to the count left of the buttons.
        static QRect nameRectFor(const QStyleOptionViewItem& option, const QModelIndex& index)
        {
            // For an item 380 px wide at 0, inner starts at 8 and nameLeft is 8 + 13 + 10 = 31.
            // The pencil starts at 326, so the count ends at 316; a count 8 px wide leaves 316 - 8
            // - 10 - 31 = 267 px for the name. A longer count takes its room from the name, not
            // from the buttons.
            const QRect inner = rowRect(option.rect).adjusted(8, 6, -8, -6);
            const QString count = index.data(FolderListModel::NoteCountRole).toString();
            const int countWidth = QFontMetrics(pixelFont(option.font, 12, QFont::DemiBold)).horizontalAdvance(count);
            const int countRight = FolderManagementSheet::renameButtonRect(option.rect).left() - 10;
            const int nameLeft = inner.left() + 13 + 10;
            return { nameLeft, inner.top(), countRight - countWidth - 10 - nameLeft, inner.height() };
        }

        void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
        {
            auto* folder = qobject_cast<Folder*>(index.data(FolderListModel::FolderRole).value<QObject*>());
            const QRect row = rowRect(option.rect);
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            paintRowBackground(*painter, row);
            const QRect inner = row.adjusted(8, 6, -8, -6);
            // The halves put the 13 px icon on whole pixels: with an inner centre of 15 its top is
            // 15 - 6.5 + 0.5 = 9.
            symbols::paint(*painter, QStringLiteral("folder-fill"),
                QRectF(inner.left(), inner.center().y() - 6.5 + 0.5, 13, 13), ThemeManager::themeAccent());
            // Background and icon are painted before this test because the rename editor leaves
            // them visible at its left. The early way out restores the painter itself, as the save
            // above must be matched on both paths.
            if (folder && folder == m_sheet->renamingFolder()) {
                painter->restore();
                return; // the rename editor covers the rest of the row
            }
            const QRect pencil = FolderManagementSheet::renameButtonRect(option.rect);
            const QRect trash = FolderManagementSheet::deleteButtonRect(option.rect);
            symbols::paint(
                *painter, QStringLiteral("pencil"), QRectF(pencil).adjusted(4, 4, -4, -4), palette::secondaryText());
            symbols::paint(*painter, QStringLiteral("trash"), QRectF(trash).adjusted(4, 4, -4, -4), destructiveRed());
            // The button the keys press, while the list has the keyboard focus.
            if (const auto* list = qobject_cast<const QAbstractItemView*>(option.widget);
                list && keyboard_focus::showsRing(list) && list->currentIndex() == index)
                keyboard_focus::paintRing(
                    *painter, m_sheet->deleteButtonFocused() ? trash : pencil, 5, ThemeManager::themeAccent());

            const QFont countFont = pixelFont(option.font, 12, QFont::DemiBold);
            const QString count = index.data(FolderListModel::NoteCountRole).toString();
            // Font, width and the 10 px gap repeat the measures in nameRectFor. The two have to
            // change together, or the name would run into the count.
            const int countWidth = QFontMetrics(countFont).horizontalAdvance(count);
            const int countRight = pencil.left() - 10;
            painter->setFont(countFont);
            painter->setPen(palette::secondaryText());
            painter->drawText(QRect(countRight - countWidth, inner.top(), countWidth, inner.height()),
                Qt::AlignVCenter | Qt::AlignRight, count);

            const QFont nameFont = pixelFont(option.font, 13);
            const QRect nameRect = nameRectFor(option, index);
            painter->setFont(nameFont);
            painter->setPen(palette::primaryText());
            // A Hebrew or Arabic name runs right to left from beside the icon (its closing mark at its left end).
            const QString name = index.data().toString();
            painter->setLayoutDirection(name.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
            // AlignAbsolute keeps the name beside the icon: under a right-to-left layout direction
            // AlignLeft alone would be mirrored to the right edge. The direction set above then
            // affects just the order in which the text runs.
            painter->drawText(nameRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::AlignAbsolute | Qt::TextSingleLine,
                QFontMetrics(nameFont).elidedText(name, Qt::ElideRight, nameRect.width()));
            painter->restore();
        }

        // Acts when the left button is released over one of the two painted buttons. Elsewhere in
        // the row it returns false and leaves the event to the view.
        bool editorEvent(
            QEvent* event, QAbstractItemModel*, const QStyleOptionViewItem& option, const QModelIndex& index) override
        {
            if (event->type() != QEvent::MouseButtonRelease)
                return false;
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton)
                return false;
            auto* folder = qobject_cast<Folder*>(index.data(FolderListModel::FolderRole).value<QObject*>());
            // The folder is null when it was deleted after the last fetch, since the model then
            // returns no value for FolderRole. The row being renamed is left out because
            // beginRename would start over from the stored name and drop the text typed so far.
            if (!folder || folder == m_sheet->renamingFolder())
                return false;
            const QPoint at = mouse->position().toPoint();
            if (FolderManagementSheet::renameButtonRect(option.rect).contains(at)) {
                m_sheet->beginRename(folder);
                return true;
            }
            if (FolderManagementSheet::deleteButtonRect(option.rect).contains(at)) {
                m_sheet->confirmDelete(folder);
                return true;
            }
            return false;
        }

        // The buttons are tested first; the rest of the row, not just the name itself, answers for
        // the name. Its width and font are those paint uses, so the test for a cut name agrees
        // with what was drawn.
        bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
            const QModelIndex& index) override
        {
            if (event->type() == QEvent::ToolTip) {
                if (FolderManagementSheet::renameButtonRect(option.rect).contains(event->pos())) {
                    QToolTip::showText(event->globalPos(), QStringLiteral("Rename folder"), view);
                    return true;
                }
                if (FolderManagementSheet::deleteButtonRect(option.rect).contains(event->pos())) {
                    QToolTip::showText(event->globalPos(), QStringLiteral("Delete folder"), view);
                    return true;
                }
                // A name cut short names itself in full.
                showToolTipIfCut(event->globalPos(), index.data().toString(), pixelFont(option.font, 13),
                    nameRectFor(option, index).width(), view);
                return true;
            }
            return QStyledItemDelegate::helpEvent(event, view, option, index);
        }

    private:
        FolderManagementSheet* m_sheet;
    };

    // Another folder whose name reads as name (letter case and surrounding spaces aside), or nothing.
    Folder* otherFolderNamed(const QString& name, const Folder* folder, ManagedObjectContext* context)
    {
        // Fetches afresh instead of looking through the model's rows, which lag behind a change
        // until the event loop turns. Leaving out the folder itself lets a rename change just the
        // letter case: "work" to "Work" finds no other folder.
        if (!context)
            return nullptr;
        const QString wanted = Folder::canonical(name);
        for (Folder* other : Folder::fetchAllSorted(context))
            if (other != folder && Folder::canonical(other->name().value_or(QString())) == wanted)
                return other;
        return nullptr;
    }

    QPushButton* borderlessButton(const QString& text, const QString& objectName, QWidget* parent)
    {
        auto* button = new QPushButton(text, parent);
        button->setObjectName(objectName);
        button->setFlat(true);
        // A push button in a dialog is auto-default unless told otherwise, and would take the
        // place of the default button from Done while it has the focus.
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        keyboard_focus::track(button);
        return button;
    }

} // namespace

// show, open and exec all come through this virtual, so the fit applies whichever way the sheet is
// opened. Asking again for a sheet that is already visible skips it and leaves the size the user
// gave it.
void FolderManagementSheet::setVisible(bool visible)
{
    // Before the dialog places itself over its window, which keeps it on the screen only as far as it fits.
    if (visible && !isVisible())
        screen_fit::fit(*this, kLeastSize);
    QDialog::setVisible(visible);
}

FolderManagementSheet::FolderManagementSheet(ManagedObjectContext* viewContext, QWidget* parent)
    : QDialog(parent)
    , m_viewContext(viewContext)
{
    setObjectName(QStringLiteral("folderManagementSheet"));
    setWindowTitle(QStringLiteral("Folders"));
    setMinimumSize(kLeastSize);
    resize(420, 420);
    // The fill uses the palette's Window colour, which applyTheme sets.
    setAutoFillBackground(true);
    m_model = new FolderListModel(viewContext, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(16);

    auto* header = new QHBoxLayout;
    m_title = plainLabel(QStringLiteral("Folders"), this);
    m_title->setFont(pixelFont(font(), 17, QFont::DemiBold));
    header->addWidget(m_title);
    header->addStretch(1);
    auto* done = new QPushButton(QStringLiteral("Done"), this);
    done->setObjectName(QStringLiteral("folderSheetDoneButton"));
    // As the default button, Done takes a Return that nothing else has used and closes the sheet.
    // That is why eventFilter swallows Return in the two text fields and in the list.
    done->setDefault(true);
    keyboard_focus::track(done);
    connect(done, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(done);
    column->addLayout(header);

    auto* createRow = new QHBoxLayout;
    createRow->setSpacing(8);
    m_newName = new QLineEdit(this);
    m_newName->setObjectName(QStringLiteral("folderSheetNewNameField"));
    m_newName->setPlaceholderText(QStringLiteral("New folder name"));
    m_newName->setAccessibleName(QStringLiteral("New folder name"));
    // A name is one line: a pasted line break would be kept in it unseen.
    m_newName->setValidator(new OneLineValidator(m_newName));
    // Return here creates; it must not also press Done.
    m_newName->installEventFilter(this);
    createRow->addWidget(m_newName, 1);
    m_create = new QPushButton(QStringLiteral("Create"), this);
    m_create->setObjectName(QStringLiteral("folderSheetCreateButton"));
    m_create->setAutoDefault(false);
    keyboard_focus::track(m_create);
    createRow->addWidget(m_create);
    column->addLayout(createRow);
    connect(m_create, &QPushButton::clicked, this, &FolderManagementSheet::createFolder);
    connect(m_newName, &QLineEdit::textChanged, this,
        [this](const QString& text) { m_create->setEnabled(!text.trimmed().isEmpty()); });
    // Needed once by hand, since the field starts empty and textChanged has not fired. Later the
    // connection above does it, also when createFolder clears the field; a text of spaces alone
    // keeps the button disabled.
    m_create->setEnabled(false);

    m_hint = plainLabel(QStringLiteral("Type a name above and tap Create. New folders appear in the Folders menu so "
                                       "you can file notes into them."),
        this);
    m_hint->setObjectName(QStringLiteral("folderSheetHint"));
    m_hint->setWordWrap(true);
    m_hint->setFont(pixelFont(font(), 11));
    column->addWidget(m_hint);
    column->addWidget(new Divider(this));

    m_content = new QStackedWidget(this);
    m_emptyState = new QWidget(m_content);
    m_emptyState->setObjectName(QStringLiteral("folderSheetEmptyState"));
    auto* empty = new QVBoxLayout(m_emptyState);
    empty->setContentsMargins(0, 24, 0, 24);
    empty->setSpacing(6);
    auto* emptyIcon = new QLabel(m_emptyState);
    // applyTheme looks the icon up by this name to give it its picture, so both places must use
    // the same string.
    emptyIcon->setObjectName(QStringLiteral("folderSheetEmptyIcon"));
    emptyIcon->setAlignment(Qt::AlignCenter);
    empty->addWidget(emptyIcon);
    auto* emptyTitle = plainLabel(QStringLiteral("No folders yet"), m_emptyState);
    emptyTitle->setAlignment(Qt::AlignCenter);
    emptyTitle->setFont(pixelFont(font(), 12));
    empty->addWidget(emptyTitle);
    auto* emptyText = plainLabel(QStringLiteral("Create a folder above to start organizing notes."), m_emptyState);
    emptyText->setAlignment(Qt::AlignCenter);
    emptyText->setWordWrap(true);
    emptyText->setFont(pixelFont(font(), 11));
    empty->addWidget(emptyText);
    empty->addStretch(1);
    m_content->addWidget(m_emptyState);

    m_list = new QListView(m_content);
    m_list->setObjectName(QStringLiteral("folderSheetList"));
    m_list->setAccessibleName(QStringLiteral("Folders"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new SheetRowDelegate(this));
    // Without a selection, the list's current index alone says which row the keys act on and which
    // one gets the ring.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // Tab reaches the folders: Up and Down move among them, Left and Right between a row's rename and
    // delete buttons, Space or Return presses the one with the ring. A click takes no keyboard focus.
    m_list->setFocusPolicy(Qt::TabFocus);
    keyboard_focus::track(m_list);
    // The filter sees the keys before the list does, so Left, Right, Space and Return can mean the
    // row's buttons instead of the view's own actions.
    m_list->installEventFilter(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setMouseTracking(true);
    m_list->setMinimumHeight(160);
    m_list->setMaximumHeight(360);
    m_content->addWidget(m_list);
    // The list takes the height a taller sheet gives, up to its largest, at the top of the room; the
    // empty state keeps to the top with its own stretch.
    column->addWidget(m_content, 1);

    // The order matters. This signal comes while the editor still exists; the reset then removes
    // it with its row, and refreshed arrives last, when updateContent can build a new editor from
    // the state kept here. Listening for the end of the reset would find no field left to read.
    connect(m_model, &QAbstractItemModel::modelAboutToBeReset, this, &FolderManagementSheet::keepRenameFieldState);
    connect(m_model, &FolderListModel::refreshed, this, &FolderManagementSheet::updateContent);
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &FolderManagementSheet::applyTheme);
    applyTheme();
    // The model made its first fetch in its constructor, before refreshed was connected, so the
    // page has to be chosen by hand this once.
    updateContent();
    m_newName->setFocus();
}

// Reached from the Create button and from Return in the name field. Return does not go through the
// button and so ignores its disabled state, which is why blank text is tested again here.
void FolderManagementSheet::createFolder()
{
    const QString trimmed = m_newName->text().trimmed();
    if (trimmed.isEmpty() || !m_viewContext)
        return;
    Folder* folder = Folder::getOrCreate(trimmed, m_viewContext);
    save();
    m_newName->clear();
    // The folder made, or the one of that name that was there, is scrolled into view, so the user sees
    // what Create did also in a long list.
    m_revealFolder = folder;
    // A folder that was already listed is found at once. A new one has no row yet, so
    // m_revealFolder stays set and updateContent tries again after the model's next fetch.
    revealFolder();
}

void FolderManagementSheet::revealFolder()
{
    if (!m_revealFolder)
        return;
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (m_model->folderAt(row) == m_revealFolder) {
            m_list->scrollTo(m_model->index(row));
            // Cleared after one scroll, so that later refreshes do not pull the list back from
            // where the user has moved it.
            m_revealFolder = nullptr;
            return;
        }
    // A new folder gets its row when the store's change comes back.
}

// Starting a rename while another is open replaces it, and the text typed there is dropped without
// being saved. The members are set first because showRenameEditor builds the field from them.
void FolderManagementSheet::beginRename(Folder* folder)
{
    if (!folder)
        return;
    m_renamingFolder = folder;
    m_renameText = folder->displayName();
    // Leftover field state would make showRenameEditor treat this as a rename that goes on, and
    // the name would not be selected whole.
    m_keptRenameField.reset();
    showRenameEditor();
    m_list->viewport()->update();
}

// The new name comes from m_renameText, which follows the user's typing, not from the field: "
// Work " is stored as "Work". Blank text, or a folder deleted or destroyed meanwhile, ends the
// rename and changes nothing.
void FolderManagementSheet::commitRename(Folder* folder)
{
    const QString trimmed = m_renameText.trimmed();
    if (folder && !folder->isDeleted() && !trimmed.isEmpty()) {
        // Two folders of one name could not be told apart anywhere, and filing a note by that name would
        // pick either: the rename stays open for another name.
        if (Folder* other = otherFolderNamed(trimmed, folder, m_viewContext)) {
            showNameTaken(*other);
            return;
        }
        folder->setName(trimmed);
        save();
    }
    // This also ends a rename that succeeded: it drops the editing state and the editor but does
    // not touch the folder's name.
    cancelRename();
}

void FolderManagementSheet::cancelRename()
{
    // Keys go on in the list when the rename row had them, so the keyboard is not left with nothing.
    QWidget* focused = QApplication::focusWidget();
    // Has to be found out before showRenameEditor takes the editor away. The test is on the
    // field's parent, the whole editor row, so focus on Save or Cancel counts as well.
    const bool editorHadFocus = m_renameField && focused && m_renameField->parentWidget()->isAncestorOf(focused);
    // Focus in the field, or a ring on one of the buttons, means the user was working with keys,
    // and the list gets the focus as if by Tab. A button clicked with the mouse shows no ring, and
    // the list then gets the mouse reason.
    const Qt::FocusReason reason
        = focused == m_renameField || keyboard_focus::showsRing(focused) ? Qt::TabFocusReason : Qt::MouseFocusReason;
    m_renamingFolder = nullptr;
    m_renameText.clear();
    m_keptRenameField.reset();
    // With m_renamingFolder now null, this call removes the open editor and returns without making
    // another.
    showRenameEditor();
    if (editorHadFocus)
        m_list->setFocus(reason);
    m_list->viewport()->update();
}

Folder* FolderManagementSheet::renamingFolder() const
{
    // Two tests for two cases: the guarded pointer turns null when the object is destroyed, while
    // isDeleted covers a folder that is deleted but still in memory. Callers need to check for
    // null alone.
    return m_renamingFolder && !m_renamingFolder->isDeleted() ? m_renamingFolder.data() : nullptr;
}

QLineEdit* FolderManagementSheet::renameField() const
{
    return m_renameField.data();
}

// Builds the editor from m_renamingFolder, m_renameText and m_keptRenameField, so it serves to
// start a rename, to bring one back after a reset and, with no folder set, to clear it away.
void FolderManagementSheet::showRenameEditor()
{
    // One editor at most: the row in rename mode gets it, every other row loses its own.
    for (int row = 0; row < m_model->rowCount(); ++row)
        if (m_list->indexWidget(m_model->index(row)))
            m_list->setIndexWidget(m_model->index(row), nullptr);
    // The list deletes a removed index widget later, not at once, so the guarded pointer would go
    // on naming the old field until then.
    m_renameField = nullptr;
    Folder* folder = renamingFolder();
    const int row = folder ? m_model->rowOf(folder->objectID()) : -1;
    if (row < 0)
        return;
    // The folder may be destroyed while the editor is open. The Save handler then passes null, and
    // commitRename just closes the rename.
    QPointer<Folder> target(folder);
    // Made without a parent because setIndexWidget takes ownership and places it in the list's
    // viewport.
    auto* editor = new QWidget;
    editor->setObjectName(QStringLiteral("folderSheetRenameRow"));
    auto* layout = new QHBoxLayout(editor);
    // The left margin is 31 px, the same sum as nameLeft in nameRectFor, so the field starts where
    // the name stood and the icon stays in view. The bottom margin of 3 + 6 keeps out of the gap
    // between rows and leaves 38 - 3 - 9 = 26 px for the field.
    layout->setContentsMargins(8 + 13 + 10, 3, 8, 3 + kSheetRowGap);
    layout->setSpacing(8);
    auto* field = new QLineEdit(m_renameText, editor);
    m_renameField = field;
    // eventFilter and the style sheet know the field by this name; with another one, Return and
    // Escape would no longer act on the rename.
    field->setObjectName(QStringLiteral("folderSheetRenameField"));
    field->setPlaceholderText(QStringLiteral("Name"));
    field->setAccessibleName(QStringLiteral("Folder name"));
    field->setValidator(new OneLineValidator(field));
    field->installEventFilter(this);
    layout->addWidget(field, 1);
    auto* saveButton = borderlessButton(QStringLiteral("Save"), QStringLiteral("folderSheetRenameSave"), editor);
    auto* cancelButton = borderlessButton(QStringLiteral("Cancel"), QStringLiteral("folderSheetRenameCancel"), editor);
    layout->addWidget(saveButton);
    layout->addWidget(cancelButton);
    // The text is copied out as it is typed because the field is lost whenever the rows are
    // rebuilt.
    connect(field, &QLineEdit::textEdited, this, [this](const QString& text) { m_renameText = text; });
    connect(saveButton, &QPushButton::clicked, this, [this, target] { commitRename(target); });
    connect(cancelButton, &QPushButton::clicked, this, &FolderManagementSheet::cancelRename);
    m_list->setIndexWidget(m_model->index(row), editor);
    if (const auto kept = std::exchange(m_keptRenameField, std::nullopt)) {
        // The same rename goes on after the rows were rebuilt: the text stays as the user left it,
        // not selected whole, where the next key would replace it.
        if (kept->selectionLength > 0)
            field->setSelection(kept->selectionStart, kept->selectionLength);
        else
            field->setCursorPosition(kept->cursor);
        // Focus returns just when the field had it before. Otherwise a refresh caused by a change
        // elsewhere would take the keyboard away from, say, the new folder field.
        if (kept->focused)
            field->setFocus();
        return;
    }
    field->setFocus();
    field->selectAll();
}

// Runs just before a model reset and does nothing when no rename is open. With the caret after
// "Wo" in "Work" and no selection it keeps cursor 2, start -1 and length 0, which is why
// showRenameEditor looks at the length before it uses the start.
void FolderManagementSheet::keepRenameFieldState()
{
    QLineEdit* field = renameField();
    if (!renamingFolder() || !field)
        return;
    m_keptRenameField = RenameFieldState { field->cursorPosition(), field->selectionStart(), field->selectionLength(),
        field->hasFocus() };
}

void FolderManagementSheet::confirmDelete(Folder* folder)
{
    if (!folder)
        return;
    m_pendingDelete = folder;
    if (m_deleteAlert)
        m_deleteAlert->close();
    const QFontMetrics metrics(font());
    auto* alert
        = newAlertBox(this, QMessageBox::Warning, QStringLiteral("Delete Folder?"), deleteMessage(*folder, &metrics));
    m_deleteAlert = alert;
    alert->setObjectName(QStringLiteral("folderSheetDeleteAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Return keeps the folder: deleting takes a deliberate click.
    QPushButton* cancel = alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancel"));
    alert->setDefaultButton(cancel);
    QAbstractButton* destroy = alert->addButton(QStringLiteral("Delete"), QMessageBox::DestructiveRole);
    destroy->setObjectName(QStringLiteral("delete"));
    // finished is sent before the alert is deleted, so its clicked button can still be read.
    // Cancel and Escape do not match the Delete button, and the folder stays.
    connect(alert, &QMessageBox::finished, this, [this, alert, destroy] {
        const bool confirmed = alert->clickedButton() == destroy;
        if (confirmed)
            deleteFolder();
        m_pendingDelete = nullptr;
    });
    alert->setWindowModality(Qt::WindowModal);
    // Returns at once; the answer arrives later in the handler above. Being window modal, the
    // alert blocks the sheet but not unrelated windows.
    alert->open();
}

void FolderManagementSheet::showNameTaken(const Folder& other)
{
    const QFontMetrics metrics(font());
    const QString name = metrics.elidedText(other.displayName(), Qt::ElideMiddle, kAlertNameWidth);
    auto* alert = newAlertBox(this, QMessageBox::Warning, QStringLiteral("Folder Name Taken"),
        QStringLiteral("There is already a folder named \u201C%1\u201D. Choose a different name.")
            .arg(isolatedName(name)));
    alert->setObjectName(QStringLiteral("folderNameTakenAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setStandardButtons(QMessageBox::Ok);
    alert->setWindowModality(Qt::WindowModal);
    // Back to the name, to change it or to cancel the rename.
    connect(alert, &QMessageBox::finished, this, [this] {
        // The member is read when the alert closes, not when it opens: the rows may have been
        // rebuilt in between, and the focus then goes to the current field, or nowhere if the
        // rename has ended.
        if (m_renameField)
            m_renameField->setFocus(Qt::OtherFocusReason);
    });
    alert->open();
}

QMessageBox* FolderManagementSheet::deleteAlert() const
{
    return m_deleteAlert.data();
}

Folder* FolderManagementSheet::pendingDelete() const
{
    // The folder can be deleted elsewhere while the question is open. This then gives null, and
    // deleteFolder does nothing even after a yes.
    return m_pendingDelete && !m_pendingDelete->isDeleted() ? m_pendingDelete.data() : nullptr;
}

// A folder "Work" holding one note gives "1 note in this folder"; counts of 0 or 3 give "notes".
// Without metrics the name is put in uncut.
QString FolderManagementSheet::deleteMessage(const Folder& folder, const QFontMetrics* metrics)
{
    const int count = folder.noteCount();
    // A name without spaces cannot wrap: cut short in the middle, it keeps the alert on the screen and
    // still shows how the name starts and ends.
    const QString name
        = metrics ? metrics->elidedText(folder.displayName(), Qt::ElideMiddle, kAlertNameWidth) : folder.displayName();
    // In one call: "%1" or "%2" in the name (typed, or synced from another machine) is left as it is.
    return QStringLiteral("\u201C%1\u201D will be removed. %2 note%3 in this folder will become Unfiled.")
        .arg(isolatedName(name), QString::number(count), count == 1 ? QString() : QStringLiteral("s"));
}

void FolderManagementSheet::deleteFolder()
{
    Folder* folder = pendingDelete();
    if (folder && m_viewContext) {
        // Asked before the deletion, because renamingFolder returns null for a deleted folder and
        // the two would no longer match, leaving the rename state behind.
        if (folder == renamingFolder())
            cancelRename();
        m_viewContext->deleteObject(folder);
        save();
    }
    m_pendingDelete = nullptr;
}

void FolderManagementSheet::save()
{
    saveFolderChanges(m_viewContext, this, QStringLiteral("FolderManagementSheet"));
}

// rowRect is the whole item with the gap included; a rect already trimmed would lose the 6 px
// twice. QRect::right is the last pixel inside, hence the + 1: for an item 380 by 38 at 0, 0 the
// left is 379 - 8 - 20 + 1 = 352 and the top 15 - 10 + 1 = 6. That leaves 8 px at the right and 6
// px above and below within the painted row.
QRect FolderManagementSheet::deleteButtonRect(const QRect& rowRect)
{
    const QRect row = rowRect.adjusted(0, 0, 0, -kSheetRowGap);
    return QRect(row.right() - 8 - kButtonSize + 1, row.center().y() - kButtonSize / 2 + 1, kButtonSize, kButtonSize);
}

QRect FolderManagementSheet::renameButtonRect(const QRect& rowRect)
{
    // One button width plus a 6 px space further left: 352 - 26 = 326 in the example above.
    return deleteButtonRect(rowRect).translated(-(kButtonSize + 6), 0);
}

// Watches the list, the new name field and the rename field. Returning true ends the key press
// here, so that neither the widget nor the dialog, with its default button and its Escape, acts on
// it too.
bool FolderManagementSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Left || key == Qt::Key_Right) {
            // One flag serves the whole list, not one row, so moving Up or Down keeps the same
            // button chosen. Left and Right name a button directly and do not wrap around.
            m_deleteButtonFocused = key == Qt::Key_Right;
            m_list->viewport()->update();
            return true;
        }
        if (key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter) {
            // With no current row the index gives -1 and the folder is null: nothing happens, yet
            // the key is still used up, so Return cannot close the sheet from the list.
            Folder* folder = m_model->folderAt(m_list->currentIndex().row());
            // The order of the cases matters: a row already in rename mode gets its field focused
            // again, because beginRename would replace the typed text with the stored name.
            if (folder && m_deleteButtonFocused)
                confirmDelete(folder);
            else if (folder && folder == renamingFolder() && renameField())
                renameField()->setFocus(Qt::TabFocusReason);
            else if (folder)
                beginRename(folder);
            return true;
        }
    }
    // The ring is painted by the delegate, so a change of focus has to repaint the rows. The event
    // itself goes on to the list.
    if (watched == m_list && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_list->viewport()->update();
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == m_newName) {
                createFolder();
                return true;
            }
            if (watched->objectName() == QLatin1String("folderSheetRenameField")) {
                commitRename(renamingFolder());
                return true;
            }
        }
        // Escape in the rename field backs out of the rename, not out of the whole sheet.
        if (key == Qt::Key_Escape && watched->objectName() == QLatin1String("folderSheetRenameField")) {
            cancelRename();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

// Runs after a successful fetch, whether the rows were rebuilt or just repainted. A read that
// failed sends no refreshed signal, so it leaves the page and an open rename as they are.
void FolderManagementSheet::updateContent()
{
    m_content->setCurrentWidget(m_model->rowCount() > 0 ? static_cast<QWidget*>(m_list) : m_emptyState);
    revealFolder();
    // A fetch that rebuilt the rows took the rename editor with them; one that only repainted them left it.
    const int renamingRow = renamingFolder() ? m_model->rowOf(renamingFolder()->objectID()) : -1;
    // No row means the folder was deleted, here or elsewhere, and the rename ends with it. An
    // editor still in place is left alone, which keeps its caret and selection through a plain
    // repaint.
    if (renamingRow < 0)
        m_renamingFolder = nullptr;
    else if (!m_list->indexWidget(m_model->index(renamingRow)))
        showRenameEditor();
    // State from a reset that ended the rename must not be applied to a later editor.
    m_keptRenameField.reset();
}

void FolderManagementSheet::changeEvent(QEvent* event)
{
    // The delegate asks for its colours while painting, so the rows show new ones as soon as they
    // are repainted.
    if (event->type() == QEvent::PaletteChange)
        m_list->viewport()->update();
    QDialog::changeEvent(event);
}

void FolderManagementSheet::applyTheme()
{
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(palette::css(palette::primaryText())));
    const QString secondary = QStringLiteral("color: %1;").arg(palette::css(palette::secondaryText()));
    m_hint->setStyleSheet(secondary);
    for (QLabel* label : m_emptyState->findChildren<QLabel*>())
        label->setStyleSheet(secondary);
    // The icon is a finished picture with its colour in it, so a style sheet cannot recolour it
    // and it is drawn again for the new theme at the screen's pixel ratio.
    if (auto* icon = m_emptyState->findChild<QLabel*>(QStringLiteral("folderSheetEmptyIcon")))
        icon->setPixmap(symbols::pixmap(QStringLiteral("folder"), 32, palette::secondaryText(), devicePixelRatioF()));
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }") + palette::thinScrollBarStyle());
    m_list->viewport()->update();
    // Fields and buttons in the same look as the settings window's.
    const bool dark = ThemeManager::isDarkMode();
    const QColor accent = ThemeManager::themeAccent();
    // The arguments fill %1 to %10 by position, so one added in the middle shifts the rest. Focus
    // rings keep each button's size: Done goes from 5 and 14 px of padding to 2 + 3 and 2 + 12,
    // Create from 1 + 4 and 1 + 12 to 2 + 3 and 2 + 11, Save and Cancel from 2 and 6 to 2 + 0 and
    // 2 + 4. The last colour, Create's text, is chosen against the tint its background takes under
    // the mouse.
    setStyleSheet(
        QStringLiteral("QLineEdit { background: %1; color: %2; border: 1px solid rgba(128, 128, 128, 0.3); "
                       "border-radius: 6px; padding: 4px 8px; selection-background-color: %3; }"
                       "QLineEdit:focus { border-color: %3; }"
                       "#folderSheetRenameField { padding: 1px 6px; }"
                       "#folderSheetDoneButton { background: %3; color: %9; border: none; border-radius: 6px; "
                       "padding: 5px 14px; }"
                       "#folderSheetCreateButton { background: %4; color: %10; border: 1px solid %5; "
                       "border-radius: 6px; padding: 4px 12px; }"
                       "#folderSheetCreateButton:hover { background: %6; }"
                       "#folderSheetCreateButton:disabled { color: %7; }"
                       // Save and Cancel of the row being renamed are as wide as their words, leaving the
                       // room to the field that shows the name.
                       "#folderSheetRenameSave, #folderSheetRenameCancel { background: transparent; color: %2; "
                       "border: none; padding: 2px 6px; }"
                       "#folderSheetRenameSave:hover, #folderSheetRenameCancel:hover { color: %10; }"
                       // Keyboard focus: a ring 2 px wide, the padding giving its width back.
                       "#folderSheetDoneButton[keyboardFocus=\"true\"] { border: 2px solid %8; padding: 3px 12px; }"
                       "#folderSheetCreateButton[keyboardFocus=\"true\"] { border: 2px solid %3; padding: 3px 11px; }"
                       "#folderSheetRenameSave[keyboardFocus=\"true\"], "
                       "#folderSheetRenameCancel[keyboardFocus=\"true\"] { border: 2px solid %3; border-radius: 5px; "
                       "padding: 0px 4px; }")
            .arg(palette::css(dark ? QColor(255, 255, 255, 14) : QColor(Qt::white)),
                palette::css(palette::primaryText()), palette::css(accent),
                palette::css(dark ? QColor(255, 255, 255, 22) : QColor(0, 0, 0, 12)),
                palette::css(dark ? QColor(255, 255, 255, 26) : QColor(0, 0, 0, 26)),
                palette::css(palette::withOpacity(accent, 0.14)), palette::css(palette::secondaryText()),
                palette::css(palette::withOpacity(palette::primaryText(), 0.75)), palette::css(palette::textOn(accent)),
                palette::css(palette::accentOn(
                    palette::over(palette::withOpacity(accent, 0.14), palette::secondaryBackground())))));
    // After the style sheet: setting one puts back the palette the sheet had when it was first styled,
    // which would keep the last appearance's background behind this one's text.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, palette::secondaryBackground());
    setPalette(colours);
}

} // namespace pendra
