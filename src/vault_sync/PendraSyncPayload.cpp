/*
 * Builds what the vault holds for one note: its Markdown text, dated folder, file name,
 * identifiers and a hash of the text. The note's fields are first copied into a PendraSyncNote and
 * tested by isExportable; fromNote then works from the copy alone, so it can run on another thread
 * than the one that read the note. The identifier is made first, since both the front matter and
 * the file name contain it. The hash leaves out the export time, which changes from run to run,
 * and matchesFile follows the same rule when it decides whether a file on disk already holds the
 * note's text.
 */
#include "vault_sync/PendraSyncPayload.h"

#include "platform/Graphemes.h"
#include "store/ManagedObjectID.h"
#include "store/Note.h"

#include <QCryptographicHash>
#include <QRegularExpression>
#include <QTextBoundaryFinder>
#include <QTimeZone>
#include <QUuid>

#include <cstring>
#include <utility>

namespace pendra {

namespace {

    const QString kUntitled = QStringLiteral("Untitled");
    const QString kUntitledNote = QStringLiteral("Untitled Note");
    // The same key twice: makeMarkdown writes the line with this one, and the hash and matchesFile
    // recognise the line by the byte form below. If the two differed, the export time would count
    // as content and unchanged notes would look changed at a later run.
    const QLatin1String kExportedAtKey("exported_at: ");
    constexpr QByteArrayView kExportedAtBytes("exported_at: ");

    // Longest file name we write: the file system's 255 bytes less the temporary suffix of an atomic write.
    constexpr qsizetype kMaxFileNameBytes = 240;
    // Counted in visible characters and applied by sanitizeFileName; the byte limit above is
    // applied afterwards, when the suffix's length is known.
    constexpr qsizetype kMaxStemGraphemes = 80;

    QString trimmed(const std::optional<QString>& text)
    {
        return text.value_or(QString()).trimmed();
    }

    // In UTC, so the text written for an instant, and with it the hash, does not depend on the
    // machine's time zone. Folder and file names use local time instead.
    QString isoInstant(const QDateTime& instant)
    {
        return instant.toUTC().toString(Qt::ISODateWithMs); // 2025-01-15T10:30:45.123Z
    }

    // Works on whole code points, so a character outside the 16-bit range is judged by its own
    // category and not as two surrogates. Line breaks and tabs are replaced here too, before
    // sanitizeFileName folds white space: "a\nb" becomes "a-b", not "a b".
    bool isReplacedInFileName(char32_t c)
    {
        switch (c) {
        case U'/':
        case U':':
        case U'\\':
        case U'?':
        case U'%':
        case U'*':
        case U'|':
        case U'"':
        case U'<':
        case U'>':
        case 0x85:
        case 0x2028:
        case 0x2029:
            return true;
        default:
            break;
        }
        if (c >= 0x0A && c <= 0x0D)
            return true;
        switch (QChar::category(c)) {
        case QChar::Other_Control:
        case QChar::Other_Format:
        case QChar::Other_NotAssigned:
        case QChar::Other_Surrogate:
            return true;
        default:
            return false;
        }
    }

    // A leading dot would make the file hidden on Unix systems; spaces and hyphens at the ends are
    // mostly left over from replaced characters.
    bool isStrippedAtEnds(QChar c)
    {
        return c.isSpace() || c == QLatin1Char('.') || c == QLatin1Char('-');
    }

} // namespace

const QSet<QString>& PendraSyncPayload::summaryPlaceholders()
{
    static const QSet<QString> set { QStringLiteral("Generating summary..."),
        QStringLiteral("Transcription in progress...") };
    return set;
}

const QSet<QString>& PendraSyncPayload::transcriptionPlaceholders()
{
    static const QSet<QString> set { QStringLiteral("Transcribing audio..."), QStringLiteral("Loading transcript..."),
        QStringLiteral("Loading content..."), QStringLiteral("Transcription in progress...") };
    return set;
}

// Gives the trimmed text, or nothing when it is empty or is a placeholder as a whole. A longer
// text that merely contains a placeholder is kept. isExportable and makeMarkdown both ask here, so
// a placeholder neither makes a note worth exporting nor appears as a section of its file.
std::optional<QString> PendraSyncPayload::cleanedText(
    const std::optional<QString>& text, const QSet<QString>& placeholders)
{
    const QString t = trimmed(text);
    if (t.isEmpty() || placeholders.contains(t))
        return std::nullopt;
    return t;
}

// Has to run where the note may be read; the result holds no pointer to the note. objectID is
// copied along with id because the identifier of a note without an id is derived from it.
PendraSyncNote PendraSyncNote::of(const Note& note)
{
    PendraSyncNote copy;
    copy.id = note.id();
    copy.objectID = note.objectID();
    copy.title = note.title();
    copy.timestamp = note.timestamp();
    copy.noteType = note.noteType();
    copy.tagNames = note.tagNames();
    copy.sourceURL = note.sourceURL();
    copy.sourceDescription = note.sourceDescription();
    copy.summary = note.summary();
    copy.transcription = note.transcription();
    return copy;
}

bool PendraSyncPayload::isExportable(const Note& note)
{
    return isExportable(PendraSyncNote::of(note));
}

// One piece of real content is enough: a title other than the two default ones, a summary or
// transcript that is no placeholder, a source, or a tag. A note titled "Untitled" with no more
// than "Loading content..." as its transcript is left out; with one tag added it is exported. The
// test for diagnostic notes comes first, so other content cannot bring them in.
bool PendraSyncPayload::isExportable(const PendraSyncNote& note)
{
    const QString title = trimmed(note.title);
    // Diagnostic notes of the cloud mirror's connection test and repair are not the user's notes.
    if (title.startsWith(QLatin1String("CloudKit Test Note")))
        return false;
    if (!title.isEmpty() && title != kUntitled && title != kUntitledNote)
        return true;
    if (cleanedText(note.summary, summaryPlaceholders()))
        return true;
    if (cleanedText(note.transcription, transcriptionPlaceholders()))
        return true;
    if (!trimmed(note.sourceDescription).isEmpty() || !trimmed(note.sourceURL).isEmpty())
        return true;
    return !note.tagNames.isEmpty();
}

QString PendraSyncPayload::makeNoteIdentifier(const Note& note)
{
    return makeNoteIdentifier(PendraSyncNote::of(note));
}

// The note's id in lower case without braces, or, when it has none, the SHA-256 of its object URI
// as 64 hex digits. The result is written into the file and is how a later scan pairs file and
// note, so another format would orphan the files already in a vault.
QString PendraSyncPayload::makeNoteIdentifier(const PendraSyncNote& note)
{
    if (note.id)
        return note.id->toString(QUuid::WithoutBraces).toLower();
    return sha256Hex(note.objectID.uriRepresentation().toString());
}

// The identifier the note would have without its id: the same hash makeNoteIdentifier falls back
// to. The service relies on that match when a note is deleted, as it then knows the object ID
// alone. Empty when the note has no id, since the identifier is already that hash, and for an
// invalid or temporary object ID, which does not name a stored object.
QString PendraSyncPayload::makeStandInIdentifier(const PendraSyncNote& note)
{
    if (!note.id || !note.objectID.isValid() || note.objectID.isTemporaryID())
        return QString();
    return sha256Hex(note.objectID.uriRepresentation().toString());
}

// Returns a double-quoted YAML scalar that stays on one line whatever the text holds. The front
// matter is later read line by line, so a raw line break in a value could pass for a closing "---"
// or an export-time line.
QString PendraSyncPayload::yamlQuoted(const QString& text)
{
    QString normalized = text;
    // Pairs go first; otherwise "\r\n" would turn into two line breaks.
    normalized.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    normalized.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    QString out;
    out.reserve(normalized.size() + 2);
    out += QLatin1Char('"');
    for (const char32_t c : normalized.toUcs4()) {
        switch (c) {
        case U'\\':
            out += QLatin1String("\\\\");
            continue;
        case U'"':
            out += QLatin1String("\\\"");
            continue;
        case U'\n':
            out += QLatin1String("\\n");
            continue;
        case U'\t':
            out += QLatin1String("\\t");
            continue;
        default:
            break;
        }
        // Other control characters, the separators YAML readers take for line breaks, and the two characters YAML
        // refuses anywhere in a file (U+FFFE, U+FFFF) would end or corrupt the value, or make the whole front
        // matter unreadable: they are written as escapes a YAML reader turns back into the character.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        else if (c == 0x2028 || c == 0x2029 || c == 0xFEFF || c == 0xFFFE || c == 0xFFFF)
            out += QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        else
            out += QString::fromUcs4(&c, 1);
    }
    out += QLatin1Char('"');
    return out;
}

QString PendraSyncPayload::sha256Hex(const QString& text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

QString PendraSyncPayload::makeMarkdown(const Note& note, const QString& identifier, const QDateTime& now)
{
    return makeMarkdown(PendraSyncNote::of(note), identifier, now);
}

// Front matter, a blank line, then the title heading and the sections that have content, with a
// blank line between them and one line break at the end. Apart from the export time, everything
// written here counts in the content hash, including the order of the tags, so a change of layout
// makes every note differ from its existing file.
QString PendraSyncPayload::makeMarkdown(const PendraSyncNote& note, const QString& identifier, const QDateTime& now)
{
    QString title = trimmed(note.title);
    if (title.isEmpty())
        title = kUntitledNote;
    // Keeps the "# " heading on one line; a break would push the rest of the title into the body.
    title.replace(QLatin1Char('\r'), QLatin1Char(' '));
    title.replace(QLatin1Char('\n'), QLatin1Char(' '));

    QStringList front { QStringLiteral("---"), QStringLiteral("pendra_note_id: ") + yamlQuoted(identifier),
        QStringLiteral("title: ") + yamlQuoted(title),
        QStringLiteral("created_at: ") + yamlQuoted(isoInstant(note.timestamp.value_or(now))),
        kExportedAtKey + yamlQuoted(isoInstant(now)) };
    if (const auto& type = note.noteType; type && !type->trimmed().isEmpty())
        front.append(QStringLiteral("note_type: ") + yamlQuoted(*type));
    if (!note.tagNames.isEmpty()) {
        front.append(QStringLiteral("tags:"));
        for (const QString& tag : note.tagNames)
            front.append(QStringLiteral("  - ") + yamlQuoted(tag));
    }
    if (const QString url = trimmed(note.sourceURL); !url.isEmpty())
        front.append(QStringLiteral("source_url: ") + yamlQuoted(url));
    front.append(QStringLiteral("---"));

    QStringList body { QStringLiteral("# ") + title };
    if (const auto summary = cleanedText(note.summary, summaryPlaceholders()))
        body.append(QStringLiteral("## Summary\n\n") + *summary);
    if (const QString description = trimmed(note.sourceDescription); !description.isEmpty())
        body.append(QStringLiteral("## Description\n\n") + description);
    if (const auto transcript = cleanedText(note.transcription, transcriptionPlaceholders()))
        body.append(QStringLiteral("## Transcript\n\n") + *transcript);

    return front.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + body.join(QStringLiteral("\n\n"))
        + QLatin1Char('\n');
}

namespace {

    // A UTF-8 text's lines with every export-time line of its front matter left out: the front matter's lines
    // one by one, then the rest of the text, which is kept whole.
    class KeptLines {
    public:
        explicit KeptLines(QByteArrayView text)
            : m_text(text)
        {
        }

        // The next kept line of the front matter (the first line counts as one), or nothing once past it.
        bool nextInFrontMatter(QByteArrayView& line)
        {
            // The index test lets the first line through even when it is not "---"; a text without
            // front matter thus yields that one line, and the remainder comes from rest().
            while (m_start <= m_text.size() && (m_index == 0 || m_inFrontMatter)) {
                qsizetype end = m_text.indexOf('\n', m_start);
                if (end < 0)
                    end = m_text.size();
                line = m_text.sliced(m_start, end - m_start);
                // One past the line break. After a last line without a break this is size + 1, so
                // hasRest() is false; after a final break it equals size, so an empty rest
                // remains. That is how "a" and "a\n" get different hashes.
                m_start = end + 1;
                const bool firstLine = m_index++ == 0;
                if (line == "---") {
                    if (firstLine)
                        m_inFrontMatter = true;
                    else
                        m_inFrontMatter = false;
                } else if (m_inFrontMatter && line.startsWith(kExportedAtBytes)) {
                    // The line is dropped whole, with its break, since separators are added only
                    // between the lines that are returned.
                    continue;
                }
                return true;
            }
            return false;
        }

        // Whether lines follow the front matter; they are kept as they stand.
        bool hasRest() const { return m_start <= m_text.size(); }
        // Call only when hasRest() is true: otherwise m_start lies beyond the end of the text.
        QByteArrayView rest() const { return m_text.sliced(m_start); }

    private:
        QByteArrayView m_text;
        qsizetype m_start = 0;
        qsizetype m_index = 0;
        bool m_inFrontMatter = false;
    };

    // The kept lines joined by line breaks; `add` takes each piece.
    template <typename Add> void forEachKeptPiece(QByteArrayView text, Add add)
    {
        KeptLines lines(text);
        QByteArrayView line;
        bool first = true;
        while (lines.nextInFrontMatter(line)) {
            if (!first)
                add(QByteArrayView("\n"));
            add(line);
            first = false;
        }
        if (lines.hasRest()) {
            if (!first)
                add(QByteArrayView("\n"));
            add(lines.rest());
        }
    }

    // Where the first export-time line of a text's front matter starts, and where its line break (or the text)
    // ends; nothing when the front matter has none.
    std::optional<std::pair<qsizetype, qsizetype>> exportLineIn(QByteArrayView text)
    {
        // The search ends at the closing "---", so a line in the body that starts with the same
        // key is not taken for the export time.
        qsizetype start = 0;
        bool first = true;
        while (start <= text.size()) {
            qsizetype end = text.indexOf('\n', start);
            if (end < 0)
                end = text.size();
            const QByteArrayView line = text.sliced(start, end - start);
            if (first) {
                if (line != "---")
                    return std::nullopt;
                first = false;
            } else if (line == "---") {
                return std::nullopt;
            } else if (line.startsWith(kExportedAtBytes)) {
                return std::pair { start, end };
            }
            start = end + 1;
        }
        return std::nullopt;
    }

} // namespace

QString PendraSyncPayload::contentHashOf(const QString& fileText)
{
    return contentHashOf(QByteArrayView(fileText.toUtf8()));
}

QString PendraSyncPayload::contentHashOf(QByteArrayView fileUtf8)
{
    // Only the front matter's export-time line is left out; everything else, the body included, counts. The
    // pieces are hashed as they stand rather than joined first.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    forEachKeptPiece(fileUtf8, [&](QByteArrayView piece) { hash.addData(piece); });
    return QString::fromLatin1(hash.result().toHex());
}

// Tries the cheapest proof first: equal bytes around the export-time line, then equal kept lines,
// and last the hash of the decoded file.
bool PendraSyncPayload::matchesFile(QByteArrayView fileBytes) const
{
    // Equal bytes hash equally: the front matters line by line, then the rest at once (an unchanged vault's run
    // compares every file). Anything else (a byte-order mark, invalid UTF-8) is left to the hash.
    const QByteArrayView text(contentUtf8);
    // Mostly the file differs from the text in its export-time line alone: the bytes before that line and after
    // it are compared at once. Equal there, the file's kept lines are the text's.
    if (const auto line = exportLineIn(text)) {
        // With the line at 100 to 140 in a text of 500 bytes, `after` is 360: the file matches if
        // it has the same 100 bytes, an export-time line of whatever length, and then the same 360
        // bytes. The size test comes first because memcmp reads `start` bytes of the file.
        const auto [start, end] = *line;
        const qsizetype after = text.size() - end;
        if (fileBytes.size() > start + after && std::memcmp(fileBytes.data(), text.data(), size_t(start)) == 0
            && fileBytes.sliced(start).startsWith(kExportedAtBytes)) {
            const qsizetype at = start + kExportedAtBytes.size();
            const void* lineBreak = std::memchr(fileBytes.data() + at, '\n', size_t(fileBytes.size() - at));
            const qsizetype fileEnd
                = lineBreak ? static_cast<const char*>(lineBreak) - fileBytes.data() : fileBytes.size();
            if (fileBytes.size() - fileEnd == after
                && std::memcmp(fileBytes.data() + fileEnd, text.data() + end, size_t(after)) == 0)
                return true;
        }
    } else if (fileBytes == text) {
        return true;
    }
    KeptLines fileLines(fileBytes);
    KeptLines textLines(text);
    QByteArrayView fileLine, textLine;
    for (;;) {
        const bool moreInFile = fileLines.nextInFrontMatter(fileLine);
        const bool moreInText = textLines.nextInFrontMatter(textLine);
        // Differing bytes do not settle the matter yet, as decoding may still remove the
        // difference, so the answer is left to the hash.
        if (moreInFile != moreInText || (moreInFile && fileLine != textLine))
            return contentHashOf(QString::fromUtf8(fileBytes)) == contentHash;
        if (!moreInFile)
            break;
    }
    if (fileLines.hasRest() == textLines.hasRest() && fileLines.rest() == textLines.rest())
        return true;
    return contentHashOf(QString::fromUtf8(fileBytes)) == contentHash;
}

QString PendraSyncPayload::sanitizeFileName(const QString& text)
{
    QString replaced;
    replaced.reserve(text.size());
    for (const char32_t c : text.toUcs4()) {
        if (isReplacedInFileName(c))
            replaced += QLatin1Char('-');
        else
            replaced += QString::fromUcs4(&c, 1);
    }
    static const QRegularExpression spaces(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    static const QRegularExpression hyphens(QStringLiteral("-{2,}"));
    replaced.replace(spaces, QStringLiteral(" "));
    replaced.replace(hyphens, QStringLiteral("-"));

    qsizetype start = 0, end = replaced.size();
    while (start < end && isStrippedAtEnds(replaced.at(start)))
        ++start;
    while (end > start && isStrippedAtEnds(replaced.at(end - 1)))
        --end;
    const QString stripped = replaced.mid(start, end - start);
    if (stripped.isEmpty())
        return kUntitledNote;
    return leftGraphemes(stripped, kMaxStemGraphemes);
}

QString PendraSyncPayload::makeFileName(const Note& note, const QString& identifier, const QDateTime& now)
{
    return makeFileName(PendraSyncNote::of(note), identifier, now);
}

QString PendraSyncPayload::makeFileName(const PendraSyncNote& note, const QString& identifier, const QDateTime& now)
{
    QString stem = trimmed(note.title);
    if (stem.isEmpty() || stem == kUntitled || stem == kUntitledNote)
        stem = QStringLiteral("Untitled Note ")
            + note.timestamp.value_or(now).toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH-mm"));
    // The suffix keeps notes of the same title apart by the first 8 characters of their
    // identifiers. It takes 13 bytes, leaving 227 for the stem: 80 emoji of 4 bytes each would
    // need 320, so 56 of them stay.
    const QString suffix = QStringLiteral("--") + identifier.left(8) + QStringLiteral(".md");
    // Wide characters (emoji, CJK) can make 80 characters longer than a file name may be.
    QString fitted = leftGraphemesInUtf8(sanitizeFileName(stem), kMaxFileNameBytes - suffix.toUtf8().size());
    if (fitted.isEmpty())
        fitted = kUntitledNote;
    return fitted + suffix;
}

// For when the short suffix is not enough: the whole identifier goes into the name. With a
// 36-character id the suffix is 41 bytes and 199 remain for the stem; with a 64-digit hash it is
// 69 and 171 remain. The 13 characters cut off must stay equal to the length of makeFileName's
// suffix.
QString PendraSyncPayload::distinctFileName() const
{
    // The stem makeFileName fitted beside the short suffix ("--" + 8 characters + ".md"), fitted again.
    const QString suffix = QStringLiteral("--") + noteIdentifier + QStringLiteral(".md");
    QString fitted = leftGraphemesInUtf8(fileName.chopped(13), kMaxFileNameBytes - suffix.toUtf8().size());
    if (fitted.isEmpty())
        fitted = kUntitledNote;
    return fitted + suffix;
}

std::optional<PendraSyncPayload> PendraSyncPayload::makePayload(const Note& note, const QDateTime& now)
{
    const PendraSyncNote fields = PendraSyncNote::of(note);
    if (!isExportable(fields))
        return std::nullopt;
    return fromNote(fields, now);
}

// Does not ask isExportable itself: makePayload and the service's collection do so beforehand.
// `now` stands in for a missing timestamp in folder, name and text alike, so the three agree.
PendraSyncPayload PendraSyncPayload::fromNote(const PendraSyncNote& note, const QDateTime& now)
{
    PendraSyncPayload payload;
    payload.noteIdentifier = makeNoteIdentifier(note);
    payload.standInIdentifier = makeStandInIdentifier(note);
    // The local day, unlike created_at: a note of 23:30 UTC on 15 January goes into the folder of
    // the 16th on a machine two hours ahead.
    payload.folderName = note.timestamp.value_or(now).toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
    payload.contentUtf8 = makeMarkdown(note, payload.noteIdentifier, now).toUtf8();
    // Taken from the very bytes to be written, which matchesFile also compares with, so
    // contentUtf8 has to be set first and the two must change together.
    payload.contentHash = contentHashOf(QByteArrayView(payload.contentUtf8));
    payload.fileName = makeFileName(note, payload.noteIdentifier, now);
    return payload;
}

} // namespace pendra
