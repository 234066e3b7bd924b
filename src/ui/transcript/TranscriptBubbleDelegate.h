#pragma once

#include <QCache>
#include <QStyledItemDelegate>
#include <QTextLayout>

#include <memory>

namespace pendra {

// Paints a transcript bubble: the "m:ss" label (if any) in the small caption font and the secondary
// colour, the text as written in the primary colour, on a rounded tint (the accent at 0.1, grey at 0.2
// for interim words). A text of more than 80 characters takes the full width; a shorter one hugs the
// leading edge. Laid-out text is cached per bubble text and width, for the bubbles most recently
// painted or measured, so scrolling a long transcript lays out only what comes into view.
class TranscriptBubbleDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int kHorizontalPadding = 8;
    static constexpr int kVerticalPadding = 8;
    static constexpr int kLabelSpacing = 4;
    static constexpr int kCornerRadius = 8;
    static constexpr int kFullWidthCharacters = 80;
    static constexpr int kLayoutCacheSize = 400;

    explicit TranscriptBubbleDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The bubble's own rectangle within a row of the given width (short bubbles are narrower).
    QRect bubbleRect(const QModelIndex& index, const QRect& row) const;
    // The height of a bubble with this text and label in a row of the given width.
    int heightFor(const QString& text, bool hasLabel, int rowWidth) const;
    static bool takesFullWidth(const QString& text);

    // Drops cached layouts (fonts or theme changed).
    void clearCache();
    // How many text layouts were made since the delegate was created.
    int layoutCount() const { return m_layoutsMade; }

    QFont textFont() const { return m_textFont; }
    QFont labelFont() const { return m_labelFont; }

private:
    struct Laid {
        std::unique_ptr<QTextLayout> layout;
        double height = 0;
        double naturalWidth = 0;
        bool rightToLeft = false;
    };
    const Laid& laidOut(const QString& text, int textWidth) const;

    QFont m_textFont;
    QFont m_labelFont;
    mutable QCache<QString, Laid> m_cache;
    mutable int m_layoutsMade = 0;
};

} // namespace pendra
