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

namespace pendra {

namespace {

    const QString kUntitled = QStringLiteral("Untitled");
    const QString kUntitledNote = QStringLiteral("Untitled Note");
    const QLatin1String kExportedAtKey("exported_at: ");

    // Longest file name we write: the file system's 255 bytes less the temporary suffix of an atomic write.
    constexpr qsizetype kMaxFileNameBytes = 240;
    constexpr qsizetype kMaxStemGraphemes = 80;

    QString trimmed(const std::optional<QString>& text)
    {
        return text.value_or(QString()).trimmed();
    }

    QString isoInstant(const QDateTime& instant)
    {
        return instant.toUTC().toString(Qt::ISODateWithMs); // 2025-01-15T10:30:45.123Z
    }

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

std::optional<QString> PendraSyncPayload::cleanedText(
    const std::optional<QString>& text, const QSet<QString>& placeholders)
{
    const QString t = trimmed(text);
    if (t.isEmpty() || placeholders.contains(t))
        return std::nullopt;
    return t;
}

PendraSyncNote PendraSyncNote::of(const Note& note)
{
    PendraSyncNote copy;
    copy.id = note.id();
    if (!copy.id)
        copy.objectURI = note.objectID().uriRepresentation().toString();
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

QString PendraSyncPayload::makeNoteIdentifier(const PendraSyncNote& note)
{
    if (note.id)
        return note.id->toString(QUuid::WithoutBraces).toLower();
    return sha256Hex(note.objectURI);
}

QString PendraSyncPayload::yamlQuoted(const QString& text)
{
    QString normalized = text;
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
        // Other control characters, and the separators YAML readers take for line breaks, would end or corrupt
        // the value: they are written as escapes a YAML reader turns back into the character.
        if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F))
            out += QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
        else if (c == 0x2028 || c == 0x2029 || c == 0xFEFF)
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

QString PendraSyncPayload::makeMarkdown(const PendraSyncNote& note, const QString& identifier, const QDateTime& now)
{
    QString title = trimmed(note.title);
    if (title.isEmpty())
        title = kUntitledNote;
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

QString PendraSyncPayload::contentHashOf(const QString& fileText)
{
    // Only the front matter's export-time line is left out; everything else, the body included, counts.
    const QStringList lines = fileText.split(QLatin1Char('\n'));
    QStringList kept;
    kept.reserve(lines.size());
    bool inFrontMatter = false;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString& line = lines.at(i);
        if (line == QLatin1String("---")) {
            if (i == 0)
                inFrontMatter = true;
            else if (inFrontMatter)
                inFrontMatter = false;
        } else if (inFrontMatter && line.startsWith(kExportedAtKey)) {
            continue;
        }
        kept.append(line);
    }
    return sha256Hex(kept.join(QLatin1Char('\n')));
}

namespace {

    qsizetype lineEnd(QByteArrayView text, qsizetype from)
    {
        return text.indexOf('\n', from);
    }
    qsizetype lineEnd(QStringView text, qsizetype from)
    {
        return text.indexOf(u'\n', from);
    }
    bool isFrontMatterFence(QByteArrayView line)
    {
        return line == "---";
    }
    bool isFrontMatterFence(QStringView line)
    {
        return line == QLatin1String("---");
    }
    bool isExportTimeLine(QByteArrayView line)
    {
        return line.startsWith(QByteArrayView(kExportedAtKey.data(), kExportedAtKey.size()));
    }
    bool isExportTimeLine(QStringView line)
    {
        return line.startsWith(kExportedAtKey);
    }

    // A text's lines with those contentHashOf leaves out left out (the same lines in UTF-8 and in UTF-16,
    // since the tests are on ASCII).
    template <typename View> class KeptLines {
    public:
        explicit KeptLines(View text)
            : m_text(text)
        {
        }

        // The next kept line; false once the text has ended.
        bool next(View& line)
        {
            while (m_start <= m_text.size()) {
                qsizetype end = lineEnd(m_text, m_start);
                if (end < 0)
                    end = m_text.size();
                line = m_text.sliced(m_start, end - m_start);
                m_start = end + 1;
                const bool firstLine = m_index++ == 0;
                if (isFrontMatterFence(line)) {
                    if (firstLine)
                        m_inFrontMatter = true;
                    else if (m_inFrontMatter)
                        m_inFrontMatter = false;
                } else if (m_inFrontMatter && isExportTimeLine(line)) {
                    continue;
                }
                return true;
            }
            return false;
        }

    private:
        View m_text;
        qsizetype m_start = 0;
        qsizetype m_index = 0;
        bool m_inFrontMatter = false;
    };

    // Whether `utf8` is `text` in UTF-8, told without converting either: runs of ASCII compare a block at a time,
    // other characters one by one. A lone surrogate answers no (the caller's hash decides then).
    bool isUtf8Of(QByteArrayView utf8, QStringView text)
    {
        constexpr qsizetype kBlock = 64;
        qsizetype i = 0, j = 0;
        qsizetype singlyUntil = 0;
        while (i < text.size()) {
            if (i >= singlyUntil) {
                const qsizetype n = qMin(kBlock, qMin(text.size() - i, utf8.size() - j));
                const QLatin1StringView bytes(utf8.data() + j, n);
                if (n > 0 && bytes == text.sliced(i, n) && QtPrivate::isAscii(bytes)) {
                    i += n;
                    j += n;
                    continue;
                }
                // Something wider in this block: character by character through it.
                singlyUntil = i + kBlock;
            }
            char32_t c = text[i].unicode();
            qsizetype units = 1;
            if (QChar::isSurrogate(c)) {
                if (!QChar::isHighSurrogate(c) || i + 1 >= text.size() || !text[i + 1].isLowSurrogate())
                    return false;
                c = QChar::surrogateToUcs4(text[i], text[i + 1]);
                units = 2;
            }
            uchar encoded[4];
            qsizetype length = 0;
            if (c < 0x80) {
                encoded[length++] = uchar(c);
            } else if (c < 0x800) {
                encoded[length++] = uchar(0xC0 | (c >> 6));
                encoded[length++] = uchar(0x80 | (c & 0x3F));
            } else if (c < 0x10000) {
                encoded[length++] = uchar(0xE0 | (c >> 12));
                encoded[length++] = uchar(0x80 | ((c >> 6) & 0x3F));
                encoded[length++] = uchar(0x80 | (c & 0x3F));
            } else {
                encoded[length++] = uchar(0xF0 | (c >> 18));
                encoded[length++] = uchar(0x80 | ((c >> 12) & 0x3F));
                encoded[length++] = uchar(0x80 | ((c >> 6) & 0x3F));
                encoded[length++] = uchar(0x80 | (c & 0x3F));
            }
            if (utf8.size() - j < length || std::memcmp(utf8.data() + j, encoded, size_t(length)) != 0)
                return false;
            i += units;
            j += length;
        }
        return j == utf8.size();
    }

} // namespace

bool PendraSyncPayload::matchesFile(QByteArrayView fileBytes) const
{
    // Equal bytes hash equally, compared line by line against the text itself (an unchanged vault's run
    // compares every file); anything else (a byte-order mark, invalid UTF-8) is left to the hash.
    KeptLines<QByteArrayView> fileLines(fileBytes);
    KeptLines<QStringView> textLines(content);
    QByteArrayView fileLine;
    QStringView textLine;
    bool same = true;
    for (;;) {
        const bool moreInFile = fileLines.next(fileLine);
        const bool moreInText = textLines.next(textLine);
        if (moreInFile != moreInText || (moreInFile && !isUtf8Of(fileLine, textLine))) {
            same = false;
            break;
        }
        if (!moreInFile)
            break;
    }
    if (same)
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
    const QString suffix = QStringLiteral("--") + identifier.left(8) + QStringLiteral(".md");
    // Wide characters (emoji, CJK) can make 80 characters longer than a file name may be.
    QString fitted = leftGraphemesInUtf8(sanitizeFileName(stem), kMaxFileNameBytes - suffix.toUtf8().size());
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

PendraSyncPayload PendraSyncPayload::fromNote(const PendraSyncNote& note, const QDateTime& now)
{
    PendraSyncPayload payload;
    payload.noteIdentifier = makeNoteIdentifier(note);
    payload.folderName = note.timestamp.value_or(now).toLocalTime().toString(QStringLiteral("yyyy-MM-dd"));
    payload.content = makeMarkdown(note, payload.noteIdentifier, now);
    payload.contentHash = contentHashOf(payload.content);
    payload.fileName = makeFileName(note, payload.noteIdentifier, now);
    return payload;
}

} // namespace pendra
