#pragma once

#include "store/BoundedCache.h"

#include <QString>

namespace pendra {

// Previews of Markdown for list rows, cached by the previewed prefix (the list redraws often).
class MarkdownPreviewSnippetCache {
public:
    static constexpr qsizetype kCountLimit = 500;
    static constexpr qsizetype kPrefixLength = 400; // characters (grapheme clusters)

    static MarkdownPreviewSnippetCache& shared();

    // The one-line preview of the first 400 characters of source, from the cache when it is there.
    QString preview(const QString& source);

    // The first 400 characters of text, never splitting a character.
    static QString previewPrefix(const QString& text);

    // Source prefix to preview.
    BoundedCache<QString, QString> cache { kCountLimit, kCountLimit };

private:
    MarkdownPreviewSnippetCache() = default;
};

} // namespace pendra
