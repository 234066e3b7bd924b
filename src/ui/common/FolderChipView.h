#pragma once

#include <QPointer>
#include <QToolButton>

#include <functional>

class QMenu;

namespace pendra {

class Folder;
class ManagedObjectContext;
class NewFolderInlineSheet;
class Note;

// The note's folder as a small chip. Its menu moves the note into a folder, takes it out of its folder,
// or creates a folder (through NewFolderInlineSheet) and files the note there. The chip changes only
// the note's folder (and inserts a folder when asked); onChange, called after each change, saves.
class FolderChipView : public QToolButton {
    Q_OBJECT
public:
    FolderChipView(
        ManagedObjectContext* viewContext, Note* note, std::function<void()> onChange, QWidget* parent = nullptr);
    ~FolderChipView() override;

    Note* note() const;
    void setNote(Note* note);

    // The menu as it stands now (rebuilt each time it opens).
    QMenu* folderMenu() const { return m_menu; }
    void rebuildMenu();
    // "New Folder…": the form, always opening empty.
    void presentNewFolder();
    bool showingCreate() const;
    NewFolderInlineSheet* createSheet() const;
    QString newFolderName() const { return m_newFolderName; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateLabel();
    void updateToolTip();
    int textWidth() const;
    bool isElided() const;
    void moveTo(Folder* folder);
    void create(const QString& name);
    void dismissCreate();

    QPointer<ManagedObjectContext> m_viewContext;
    QPointer<Note> m_note;
    QMetaObject::Connection m_noteChanged;
    QPointer<Folder> m_folder;
    QMetaObject::Connection m_folderChanged;
    std::function<void()> m_onChange;
    QMenu* m_menu = nullptr;
    QPointer<NewFolderInlineSheet> m_sheet;
    QString m_newFolderName;
};

} // namespace pendra
