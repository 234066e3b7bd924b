#pragma once

#include <QString>

namespace pendra {

class Note;

// The title is missing, blank, "Untitled" or "Untitled Note" (trimmed, exact case).
bool hasPlaceholderTitle(const Note& note);

// A recorded note holds nothing worth keeping: it is a transcription note (or has no type) without a
// transcript, summary, source description, text of the user's own notes, named tag or real title. A
// title equal to givenTitle (one the application gave the note, such as a meeting's) is no real title.
bool isEmptyTranscriptionNote(const Note& note, const QString& givenTitle = {});

} // namespace pendra
