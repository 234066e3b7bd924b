#pragma once

#include <QDialog>
#include <QPointer>

#include <optional>

class QFontMetrics;
class QLabel;
class QLineEdit;
class QListView;
class QMessageBox;
class QPushButton;
class QStackedWidget;

namespace pendra {

class Folder;
class FolderListModel;
class ManagedObjectContext;

// Creates, renames and deletes folders, saving after each change. A deleted folder's notes stay and
// become unfiled. No two folders share a name: Create reuses the folder of the name typed, and a rename
// to another folder's name is refused. A failed save is shown to the user and the change stays in the
// context for the next save.
class FolderManagementSheet : public QDialog {
    Q_OBJECT
public:
    // The least size on a screen that has room for it; a smaller screen's free area bounds it.
    static constexpr QSize kLeastSize { 360, 360 };

    explicit FolderManagementSheet(ManagedObjectContext* viewContext, QWidget* parent = nullptr);

    void setVisible(bool visible) override;

    FolderListModel* model() const { return m_model; }
    QListView* folderList() const { return m_list; }
    QLineEdit* newFolderField() const { return m_newName; }
    QPushButton* createButton() const { return m_create; }

    void createFolder();
    void beginRename(Folder* folder);
    void commitRename(Folder* folder);
    void cancelRename();
    Folder* renamingFolder() const;
    QString renameText() const { return m_renameText; }
    // The rename row's field while a row is in rename mode.
    QLineEdit* renameField() const;

    // Asks "Delete Folder?" for folder (objectName "folderSheetDeleteAlert").
    void confirmDelete(Folder* folder);
    Folder* pendingDelete() const;
    QMessageBox* deleteAlert() const;
    // The confirmation's message for a folder; with metrics, a name wider than kAlertNameWidth is cut
    // short in the middle.
    static constexpr int kAlertNameWidth = 360;
    static QString deleteMessage(const Folder& folder, const QFontMetrics* metrics = nullptr);

    // Which of the current row's two buttons the keys press while the list has the keyboard focus.
    bool deleteButtonFocused() const { return m_deleteButtonFocused; }

    // Where a row's rename and delete buttons sit, for a row drawn in rect.
    static QRect renameButtonRect(const QRect& rowRect);
    static QRect deleteButtonRect(const QRect& rowRect);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void deleteFolder();
    // Tells the user that other already has the name a rename asked for (objectName "folderNameTakenAlert").
    void showNameTaken(const Folder& other);
    void revealFolder();
    void save();
    void showRenameEditor();
    void keepRenameFieldState();
    void updateContent();
    void applyTheme();

    QPointer<ManagedObjectContext> m_viewContext;
    FolderListModel* m_model = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_hint = nullptr;
    QLineEdit* m_newName = nullptr;
    QPushButton* m_create = nullptr;
    QStackedWidget* m_content = nullptr;
    QWidget* m_emptyState = nullptr;
    QListView* m_list = nullptr;
    QPointer<Folder> m_renamingFolder;
    QPointer<Folder> m_revealFolder;
    QPointer<QLineEdit> m_renameField;
    QString m_renameText;
    // Where the user was in the rename field when a store change made the list rebuild its rows.
    struct RenameFieldState {
        int cursor = 0;
        int selectionStart = -1;
        int selectionLength = 0;
        bool focused = false;
    };
    std::optional<RenameFieldState> m_keptRenameField;
    bool m_deleteButtonFocused = false;
    QPointer<Folder> m_pendingDelete;
    QPointer<QMessageBox> m_deleteAlert;
};

} // namespace pendra
