#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace pendra {

class Note;

// The texts the note screen copies and saves, and the small pure rules behind its fields. All of them
// read the note's stored attributes as they are now; none writes anything.
namespace note_export {

    // The document title: the trimmed title on one line (line breaks become spaces), "Untitled Note" when the
    // note has none.
    QString documentTitle(const Note& note);
    // The note's timestamp as the long date (without weekday) and the short time of the user's locale.
    QString dateLine(const QDateTime& timestamp);

    // A section's text, trimmed, or nothing while the note holds a stand-in for it (a summary being written, a
    // transcript or page still loading): the stand-in is no content of the note.
    QString contentOrEmpty(const std::optional<QString>& text);

    // A whole note as Markdown: title, created line, tags, summary, description (YouTube notes) and transcript.
    QString markdownExportText(const Note& note);
    // The same as plain text with underlined headings.
    QString plainTextExportText(const Note& note);
    // One section ("Summary", "Description" or "Transcript") as a small Markdown document with the created line.
    QString sectionExportText(const Note& note, const QString& sectionName, const std::optional<QString>& content);

    // The file name (without suffix and extension) proposed for a note: the trimmed title with the ten
    // characters that paths and shells treat specially, and line breaks and control characters, replaced by
    // "-", without the marks that turn the text's direction, and without leading full stops (no hidden file) or
    // trailing ones; a title left blank gives "Untitled". Long titles are cut, at a character boundary, so that the
    // whole proposed name stays within what file systems accept.
    QString exportBaseFileName(const Note& note);
    // The whole proposed name: base, suffix, ".", extension.
    QString proposedFileName(const Note& note, const QString& suffix, const QString& extension);

    // Whether a stored source address may be offered as a link: http or https with a host.
    bool isOpenableLink(const QString& text);

    // A typed tag reduced to the tag alphabet: spaces become "-", then only letters, marks, 0-9 and "-" stay.
    QString cleanedTagName(const QString& text);

    // Elapsed seconds as "<minutes>m <seconds>s", truncated toward zero, without hours.
    QString durationText(double seconds);

} // namespace note_export

} // namespace pendra
