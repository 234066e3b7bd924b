#pragma once

#include <QPointer>
#include <QWidget>

class QAbstractButton;
#include <QMessageBox>

namespace pendra {

class CustomNewNoteOverlay;
class NewNoteOptionsPopoverView;
class NotesListViewModel;

// The note screen's "+": a round 40 px accent button (objectName "noteDetailNewNoteButton", tooltip
// "New Note Options") with everything a press leads to. A press asks once how "+" should work (see
// NewNoteFlow), then records a new note at once or opens the new-note menu below the button, laid over
// menuHost (the note screen's content). "Import YouTube" and "Import Web Page" open their sheets over
// the window, whose import starts the note through the view model.
//
// While a recording runs or transcription is paused the button gives way to an empty 40 × 40 space,
// and an open menu closes. Usage: put the widget at the leading end of the toolbar row:
//     toolbar->addWidget(new NoteDetailNewNoteButton(viewModel, contentWidget));
class NoteDetailNewNoteButton : public QWidget {
    Q_OBJECT
public:
    NoteDetailNewNoteButton(NotesListViewModel* viewModel, QWidget* menuHost, QWidget* parent = nullptr);
    ~NoteDetailNewNoteButton() override;

    QAbstractButton* button() const { return m_button; }
    // The press on "+".
    void handleNewNoteTap();
    // Opens the new-note menu below the button (a fresh menu at every opening).
    void showNewNoteOptions();
    bool isShowingNewNoteOptions() const;
    CustomNewNoteOverlay* newNoteMenuOverlay() const { return m_overlay.data(); }
    NewNoteOptionsPopoverView* newNoteMenu() const;
    QMessageBox* newNoteFlowSetupPrompt() const { return m_setupPrompt; }

    QSize sizeHint() const override { return QSize(40, 40); }

private:
    bool canCreateNewNote() const;
    void updateAvailability();

    QPointer<NotesListViewModel> m_viewModel;
    QPointer<QWidget> m_menuHost;
    QAbstractButton* m_button = nullptr;
    QPointer<CustomNewNoteOverlay> m_overlay;
    QPointer<QMessageBox> m_setupPrompt;
};

} // namespace pendra
