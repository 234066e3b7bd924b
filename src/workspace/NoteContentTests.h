#pragma once

namespace pendra {

class Note;

// The title is missing, blank, "Untitled" or "Untitled Note" (trimmed, exact case).
bool hasPlaceholderTitle(const Note& note);

// A recorded note holds nothing worth keeping: it is a transcription note (or has no type) without a
// transcript, summary, source description, text of the user's own notes, named tag or real title.
bool isEmptyTranscriptionNote(const Note& note);

} // namespace pendra
