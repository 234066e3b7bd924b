/*
 * Strips Markdown by running ordered lists of regular expression replacements, each working on the
 * result of the one before, so the order of rules matters. One function keeps the line structure
 * and turns list markers into bullets; the other flattens everything to a single line for
 * previews.
 */
#include "store/MarkdownText.h"

#include <QRegularExpression>

#include <array>

namespace pendra {

namespace {

    struct Replacement {
        QRegularExpression pattern;
        QString after;
    };

    // "\s" and "\d" follow Unicode, as the patterns were written for a Unicode-aware engine.
    Replacement rule(const char* pattern, const char* after)
    {
        Replacement r { QRegularExpression(QString::fromUtf8(pattern), QRegularExpression::UseUnicodePropertiesOption),
            QString::fromUtf8(after) };
        // Compiles the pattern now; the rule arrays are static, so this is paid once, on the first
        // call of the function holding them.
        r.pattern.optimize();
        return r;
    }

    // Replaces every match, with "\1" or "\2" in the replacement standing for the captured text.
    QString apply(QString text, const Replacement& r)
    {
        return text.replace(r.pattern, r.after);
    }

} // namespace

QString markdownToPlainText(const QString& markdown, bool keepHeadings)
{
    // Without the multi-line option "^" and "$" are the ends of the whole text.
    static const std::array<Replacement, 2> headings {
        rule(R"(^#{1,6}\s+)", ""),
        rule(R"(\n#{1,6}\s+)", "\n"),
    };
    // Longer markers come before shorter ones: were the single asterisk tried first, "**a**" would
    // lose only part of its marks and end as "*a*".
    static const std::array<Replacement, 8> inlineMarks {
        rule(R"(\*\*\*(.+?)\*\*\*)", "\\1"),
        rule(R"(\*\*(.+?)\*\*)", "\\1"),
        rule(R"(\*(.+?)\*)", "\\1"),
        rule(R"(___(.+?)___)", "\\1"),
        rule(R"(__(.+?)__)", "\\1"),
        rule(R"(_(.+?)_)", "\\1"),
        rule(R"(`(.+?)`)", "\\1"),
        rule(R"(```[a-zA-Z]*\n?)", ""),
    };
    // Rules come in pairs, one for the first line and one for lines after a newline, which is put
    // back: "- a\n- b" becomes "• a\n• b".
    static const std::array<Replacement, 8> blocks {
        rule(R"(^[\-\*\+] )", "• "),
        rule(R"(\n[\-\*\+] )", "\n• "),
        rule(R"(^> )", ""),
        rule(R"(\n> )", "\n"),
        rule(R"(^[-_\*]{3,}\s*$)", ""),
        rule(R"(\n[-_\*]{3,}\s*$)", "\n"),
        rule(R"(\[(.+?)\]\(.+?\))", "\\1"),
        rule(R"(!\[.*?\]\(.+?\))", ""),
    };

    QString text = markdown;
    if (!keepHeadings) {
        for (const auto& r : headings)
            text = apply(std::move(text), r);
    }
    for (const auto& r : inlineMarks)
        text = apply(std::move(text), r);
    text.replace(QStringLiteral("```"), QString());
    for (const auto& r : blocks)
        text = apply(std::move(text), r);
    return text;
}

QString markdownPreviewText(const QString& markdown)
{
    // The line-start rules need the newlines, so whitespace is collapsed last. "## Plan\n- **buy**
    // milk" loses its heading mark, then its list mark, then the asterisks, and ends as "Plan buy
    // milk". In the emphasis rules the backreference makes the closing mark equal the opening one,
    // so the text is in group 2.
    static const std::array<Replacement, 9> rules {
        rule(R"((?m)^\s{0,3}#{1,6}\s*)", ""),
        rule(R"((?m)^\s*>\s*)", ""),
        rule(R"((?m)^\s*(?:[-*+]\s+|\d+\.\s+))", ""),
        rule(R"(\[([^\]]+)\]\([^\)]+\))", "\\1"),
        rule(R"(`([^`]*)`)", "\\1"),
        rule(R"((\*\*|__)(.*?)\1)", "\\2"),
        rule(R"((\*|_)(.*?)\1)", "\\2"),
        rule(R"(~~(.*?)~~)", "\\1"),
        rule(R"(\s+)", " "),
    };
    QString text = markdown;
    for (const auto& r : rules)
        text = apply(std::move(text), r);
    return text.trimmed();
}

} // namespace pendra
