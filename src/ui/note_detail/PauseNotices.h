#pragma once

class QWidget;

namespace pendra {

class NotesListViewModel;

// The notices that an automatic pause of the recording owes the user ("Transcription Stopped" for inactivity,
// "Transcription Limit Reached" at the length cap), shown over the window by whichever screen of it is up:
// a note screen, or the welcome screen where the pause discarded the recording's empty note.
namespace PauseNotices {

    // Opens each notice the workspace owes over host's window, unless one is already shown there.
    void showOwed(QWidget* host, NotesListViewModel* viewModel);

    // Closes those shown over host's window: they belong to the signed-in content and leave with it.
    void closeShown(QWidget* host);

} // namespace PauseNotices

} // namespace pendra
