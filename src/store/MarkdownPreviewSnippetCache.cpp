#include "store/MarkdownPreviewSnippetCache.h"

#include "platform/Graphemes.h"
#include "store/MarkdownText.h"

namespace pendra {

MarkdownPreviewSnippetCache& MarkdownPreviewSnippetCache::shared()
{
    static MarkdownPreviewSnippetCache instance;
    return instance;
}

QString MarkdownPreviewSnippetCache::previewPrefix(const QString& text)
{
    // A character takes at least one UTF-16 unit, so a short text is its own prefix.
    if (text.size() <= kPrefixLength)
        return text;
    // Below U+0300 there are no combining marks, joiners or surrogates: every unit is a character of
    // its own, except a CR LF pair. The unit after the cut is looked at too, since a mark there would
    // belong to the last character.
    const QChar* units = text.constData();
    bool simple = true;
    for (qsizetype i = 0; i <= kPrefixLength && simple; ++i)
        simple = units[i].unicode() < 0x300 && !(units[i] == u'\r' && i + 1 < text.size() && units[i + 1] == u'\n');
    if (simple)
        return text.left(kPrefixLength);
    return leftGraphemes(text, kPrefixLength);
}

QString MarkdownPreviewSnippetCache::preview(const QString& source)
{
    const QString key = previewPrefix(source);
    if (auto hit = cache.object(key))
        return *hit;
    QString snippet = markdownPreviewText(key);
    cache.setObject(snippet, key);
    return snippet;
}

} // namespace pendra
