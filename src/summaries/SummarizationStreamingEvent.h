#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace pendra {

// The success value of a summary request.
struct SummaryResult {
    QString summary; // Markdown
    std::optional<QString> title;
    std::optional<QStringList> tags;

    friend bool operator==(const SummaryResult&, const SummaryResult&) = default;
};

// One decoded server event of the summary stream: a piece of text, or the final result.
struct SummarizationStreamingEvent {
    enum class Kind { delta, done };

    Kind kind = Kind::delta;
    QString text; // delta
    QString summary; // done
    std::optional<QString> title; // done
    std::optional<QStringList> tags; // done
    std::optional<QString> error; // done: an error the backend reports instead of a summary

    static SummarizationStreamingEvent delta(QString text)
    {
        SummarizationStreamingEvent e;
        e.text = std::move(text);
        return e;
    }
    static SummarizationStreamingEvent done(QString summary, std::optional<QString> title = std::nullopt,
        std::optional<QStringList> tags = std::nullopt, std::optional<QString> error = std::nullopt)
    {
        SummarizationStreamingEvent e;
        e.kind = Kind::done;
        e.summary = std::move(summary);
        e.title = std::move(title);
        e.tags = std::move(tags);
        e.error = std::move(error);
        return e;
    }

    friend bool operator==(const SummarizationStreamingEvent&, const SummarizationStreamingEvent&) = default;
};

} // namespace pendra
