#include "ui/note_detail/NoteExport.h"

#include "platform/Graphemes.h"
#include "platform/LocaleDates.h"
#include "store/Note.h"
#include "store/SharedPersistenceController.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QUrl>

#include <cmath>

namespace pendra::note_export {

namespace {

    QString trimmedOrEmpty(const std::optional<QString>& text)
    {
        return text ? text->trimmed() : QString();
    }

    bool isYouTubeNote(const Note& note)
    {
        return note.noteType() == QStringLiteral("youtube");
    }

    bool isControl(QChar c)
    {
        const QChar::Category category = c.category();
        return category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph;
    }

    // The invisible marks that turn the direction of the text after them (embeddings, overrides, isolates): in a
    // file name they make it show in another order than it reads ("Report\u202Etxt.exe.md" shows as
    // "Reportdm.exe.txt").
    bool isDirectionControl(QChar c)
    {
        const char16_t u = c.unicode();
        return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
    }

    // Most file systems allow 255 bytes per name; the suffix and extension need room too.
    constexpr int kMaxBaseNameBytes = 200;

    // A page's text may end its lines in CR LF or a bare CR: in the file every line ends in a line feed, as the
    // document's own lines do.
    QString withLineFeeds(QString text)
    {
        text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
        text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        return text;
    }

    // A section's text as the documents hold it.
    QString documentBody(const std::optional<QString>& text)
    {
        return withLineFeeds(contentOrEmpty(text));
    }

} // namespace

QString contentOrEmpty(const std::optional<QString>& text)
{
    const QString trimmed = trimmedOrEmpty(text);
    if (SharedPersistenceController::summaryPlaceholderTexts().contains(trimmed)
        || SharedPersistenceController::transcriptPlaceholderTexts().contains(trimmed))
        return QString();
    return trimmed;
}

QString documentTitle(const Note& note)
{
    if (!note.title())
        return QStringLiteral("Untitled Note");
    // A heading is one line: line breaks in a generated title become single spaces.
    static const QRegularExpression lineBreaks(QStringLiteral("\\s*[\\r\\n\\x{2028}\\x{2029}]+\\s*"));
    return note.title()->trimmed().replace(lineBreaks, QStringLiteral(" "));
}

QString dateLine(const QDateTime& timestamp)
{
    const QLocale locale;
    const QDateTime local = timestamp.toLocalTime();
    return longDateWithoutWeekday(local.date(), locale) + QStringLiteral(" at ")
        + locale.toString(local.time(), QLocale::ShortFormat);
}

QString markdownExportText(const Note& note)
{
    QString out = QStringLiteral("# ") + documentTitle(note) + QStringLiteral("\n\n");
    if (const auto when = note.timestamp())
        out += QStringLiteral("*Created: ") + dateLine(*when) + QStringLiteral("*\n\n");
    const QStringList tags = note.tagNames();
    if (!tags.isEmpty()) {
        QStringList hashed;
        for (const QString& tag : tags)
            hashed << QLatin1Char('#') + tag;
        out += QStringLiteral("**Tags:** ") + hashed.join(QLatin1Char(' ')) + QStringLiteral("\n\n");
    }
    const QString summary = documentBody(note.summary());
    if (!summary.isEmpty())
        out += QStringLiteral("## Summary\n\n") + summary + QStringLiteral("\n\n");
    const QString description = withLineFeeds(trimmedOrEmpty(note.sourceDescription()));
    if (isYouTubeNote(note) && !description.isEmpty())
        out += QStringLiteral("## Description\n\n") + description + QStringLiteral("\n\n");
    const QString transcript = documentBody(note.transcription());
    if (!transcript.isEmpty())
        out += QStringLiteral("## Transcript\n\n") + transcript + QStringLiteral("\n");
    return out;
}

QString plainTextExportText(const Note& note)
{
    const QString title = documentTitle(note);
    QString out
        = title + QStringLiteral("\n") + QString(graphemeCount(title), QLatin1Char('=')) + QStringLiteral("\n\n");
    if (const auto when = note.timestamp())
        out += QStringLiteral("Created: ") + dateLine(*when) + QStringLiteral("\n\n");
    const QStringList tags = note.tagNames();
    if (!tags.isEmpty())
        out += QStringLiteral("Tags: ") + tags.join(QStringLiteral(", ")) + QStringLiteral("\n\n");
    const QString summary = documentBody(note.summary());
    if (!summary.isEmpty())
        out += QStringLiteral("SUMMARY\n-------\n") + summary + QStringLiteral("\n\n");
    const QString description = withLineFeeds(trimmedOrEmpty(note.sourceDescription()));
    if (isYouTubeNote(note) && !description.isEmpty())
        out += QStringLiteral("DESCRIPTION\n-----------\n") + description + QStringLiteral("\n\n");
    const QString transcript = documentBody(note.transcription());
    if (!transcript.isEmpty())
        out += QStringLiteral("TRANSCRIPT\n----------\n") + transcript + QStringLiteral("\n");
    return out;
}

QString sectionExportText(const Note& note, const QString& sectionName, const std::optional<QString>& content)
{
    QString out
        = QStringLiteral("# ") + documentTitle(note) + QStringLiteral(" - ") + sectionName + QStringLiteral("\n\n");
    // The date shown is when the note was made, so it is named as in the whole note's export.
    if (const auto when = note.timestamp())
        out += QStringLiteral("*Created: ") + dateLine(*when) + QStringLiteral("*\n\n");
    const QString body = documentBody(content);
    if (!body.isEmpty())
        out += body + QStringLiteral("\n");
    else
        out += QStringLiteral("*No ") + sectionName.toLower() + QStringLiteral(" available*\n");
    return out;
}

QString exportBaseFileName(const Note& note)
{
    QString base = trimmedOrEmpty(note.title());
    static const QString kReplaced = QStringLiteral("/\\?%*|\"<>:");
    for (QChar& c : base) {
        // Line breaks and other control characters (a generated title may hold them) make names that file
        // managers and shells show broken.
        if (kReplaced.contains(c) || isControl(c))
            c = QLatin1Char('-');
    }
    base.removeIf(isDirectionControl);
    // A name that starts with a full stop is a hidden file: the export would seem to vanish.
    qsizetype start = 0;
    while (start < base.size() && (base.at(start) == QLatin1Char('.') || base.at(start).isSpace()))
        ++start;
    base.remove(0, start);
    base = leftGraphemesInUtf8(base, kMaxBaseNameBytes);
    // Full stops at the end would run into the one before the extension ("Plan..md").
    qsizetype end = base.size();
    while (end > 0 && (base.at(end - 1) == QLatin1Char('.') || base.at(end - 1).isSpace()))
        --end;
    base.truncate(end);
    // A blank title would propose a name that is only the suffix and extension (a hidden file too).
    if (base.isEmpty())
        base = QStringLiteral("Untitled");
    return base;
}

QString proposedFileName(const Note& note, const QString& suffix, const QString& extension)
{
    return exportBaseFileName(note) + suffix + QLatin1Char('.') + extension;
}

bool isOpenableLink(const QString& text)
{
    // Parsed as it is opened: characters often left unencoded in an address ("|", "{", a space) go out
    // percent-encoded, so such an address is a link too.
    const QUrl url(text.trimmed());
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

QString cleanedTagName(const QString& text)
{
    return Note::getFormattedTag(text);
}

QString durationText(double seconds)
{
    const qint64 whole = std::isfinite(seconds) ? qint64(std::trunc(seconds)) : 0;
    return QString::number(whole / 60) + QStringLiteral("m ") + QString::number(whole % 60) + QLatin1Char('s');
}

} // namespace pendra::note_export
