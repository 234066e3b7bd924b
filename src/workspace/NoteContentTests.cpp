#include "workspace/NoteContentTests.h"

#include "store/Note.h"

namespace pendra {

namespace {

    bool isBlank(const std::optional<QString>& text)
    {
        return !text || text->trimmed().isEmpty();
    }

} // namespace

bool hasPlaceholderTitle(const Note& note)
{
    const QString title = note.title().value_or(QString()).trimmed();
    return title.isEmpty() || title == QLatin1String("Untitled") || title == QLatin1String("Untitled Note");
}

bool isEmptyTranscriptionNote(const Note& note, const QString& givenTitle)
{
    const bool titleGiven = !givenTitle.isEmpty() && note.title() == givenTitle;
    // What the user typed into the note's own notes counts as content, like everything else: a note is
    // empty only when it is empty as a whole.
    return note.noteType().value_or(QStringLiteral("transcription")) == QLatin1String("transcription")
        && isBlank(note.transcription()) && isBlank(note.summary()) && isBlank(note.sourceDescription())
        && isBlank(note.notes()) && note.tagNames().isEmpty() && (titleGiven || hasPlaceholderTitle(note));
}

} // namespace pendra
