#pragma once

#include "ui/new_note/URLInputSheet.h"

#include <QString>

#include <functional>

class QMessageBox;
class QWidget;

namespace pendra {

class NotesListViewModel;

// What a press on a new-note "+" does, shared by the note screen and the welcome screen. The user
// chooses once, in the first-use dialog "How should + work?", whether "+" records at once or opens the
// new-note menu; the choice is kept in the standard user defaults, where the settings screen changes
// or resets it, and every screen reads it at each press.
class NewNoteFlow {
public:
    static inline const QString kHasConfiguredModeKey = QStringLiteral("pendra.newNoteFlow.hasConfiguredMode");
    static inline const QString kStartWithRecordingByDefaultKey
        = QStringLiteral("pendra.newNoteFlow.startWithRecordingByDefault");

    // Both false when absent.
    static bool hasConfiguredNewNoteFlow();
    static bool startNewNoteWithRecordingByDefault();

    enum class TapAction { askHowPlusWorks, startRecording, showOptions };
    // What a press does now: ask while nothing is chosen, else record or open the menu.
    static TapAction tapAction();

    enum class SetupChoice { startRecordingImmediately, showOptions, cancel };
    // Stores a choice of the first-use dialog: recording-by-default first, then "configured"; cancel
    // stores nothing.
    static void storeSetupChoice(SetupChoice choice);
    static QString newNoteFlowSetupTitle();
    static QString newNoteFlowSetupMessage();

    // Starts a recorded note (kind 0) on the next turn of the event loop and returns at once.
    static void startNewRecordingNoteTask(NotesListViewModel& viewModel);

    // The first-use dialog, window-modal over parent's window (objectName "newNoteFlowSetupPrompt",
    // buttons "newNoteFlowStartRecordingButton", "newNoteFlowShowOptionsButton", "newNoteFlowCancelButton").
    // The choice is stored first, then chosen runs; Escape or closing is cancel. The dialog deletes
    // itself when closed.
    static QMessageBox* showSetupPrompt(QWidget* parent, std::function<void(SetupChoice)> chosen);

    // Opens a URL sheet window-modal over parent's window; a valid submit starts the import note (kind 1
    // or 2) with the URL on the next turn of the event loop. The sheet deletes itself when closed.
    static URLInputSheet* presentImportSheet(URLInputSheet::Kind kind, QWidget* parent, NotesListViewModel& viewModel);
};

} // namespace pendra
