#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
#include <QMessageBox>

namespace pendra {

class NewNoteMenuButton;
class NewNoteOptionsPopoverView;
class NotesListViewModel;
class WelcomeNewNoteOverlay;

// The detail pane while no note is shown. With notes in the list it asks the user to pick one; with
// none it welcomes the user and lists what Pendra does. Both modes carry the new-note button, which
// asks once how "+" should work (see NewNoteFlow), then records at once or opens the new-note menu
// above itself. The button is disabled while a recording runs or its transcription is paused.
//
// The two imports are presented by the host: importYouTubeRequested / importWebPageRequested ask it to
// open the YouTube or web page sheet (NewNoteFlow::presentImportSheet does the usual thing).
class WelcomeView : public QWidget {
    Q_OBJECT
public:
    explicit WelcomeView(NotesListViewModel* viewModel, QWidget* parent = nullptr);
    ~WelcomeView() override;

    bool hasNotes() const { return m_hasNotes; }
    // The notes list's fetched notes are not empty.
    void setHasNotes(bool hasNotes);
    // Neither recording nor paused transcription.
    bool canCreateNewNote() const;

    // The press on the new-note button.
    void handleNewNoteTap();
    // Opens the new-note menu above the button.
    void showNewNoteOptions();
    bool isShowingNewNoteOptions() const;
    // The first-use dialog while it is open.
    QMessageBox* newNoteFlowSetupPrompt() const { return m_setupPrompt; }

    NewNoteMenuButton* newNoteButton() const { return m_button; }
    NewNoteOptionsPopoverView* newNoteMenu() const { return m_menu; }
    WelcomeNewNoteOverlay* newNoteMenuOverlay() const { return m_overlay; }

signals:
    void importYouTubeRequested();
    void importWebPageRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyMode();
    void applyTheme();
    void updateAvailability();
    void updateButtonFrame();

    QPointer<NotesListViewModel> m_viewModel;
    bool m_hasNotes = false;
    QLabel* m_icon = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QWidget* m_getStarted = nullptr;
    QLabel* m_getStartedHeading = nullptr;
    QList<std::pair<QLabel*, QLabel*>> m_bullets;
    class CapsuleLabel;
    CapsuleLabel* m_buttonLabel = nullptr;
    NewNoteMenuButton* m_button = nullptr;
    WelcomeNewNoteOverlay* m_overlay = nullptr;
    NewNoteOptionsPopoverView* m_menu = nullptr;
    QPointer<QMessageBox> m_setupPrompt;
};

} // namespace pendra
