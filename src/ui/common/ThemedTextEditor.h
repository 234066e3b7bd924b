#pragma once

#include <QColor>
#include <QString>
#include <QTextEdit>

namespace pendra {

class AccentCaret;

// The text of a plain-text document as the user typed it. QTextDocument::toPlainText also turns
// non-breaking spaces into spaces, which would rewrite a note's text wherever the user edits it.
QString documentText(const QTextDocument* document);

// A multi-line plain-text editor in the theme's look: the caret in the accent colour, the selection
// as the accent at alpha 0.3 behind text that reads on it, a placeholder drawn where the text starts while the
// editor is empty and not focused. It has no scroll bars of its own: its height grows with its
// text (never below 100 px), so the host decides where it scrolls. Return inserts a line break.
//
// Keeping a model in step: textEdited() reports every change the user makes; setText() from the
// model replaces the text only when it differs, so the round trip keeps the caret, the selection and
// the undo history. The focus follows setFocused(true) (false never takes it away) and focusedChanged()
// reports every real change: a context menu or another window holding the keyboard for a while is none.
class ThemedTextEditor : public QTextEdit {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textEdited)
    Q_PROPERTY(bool focused READ isFocused WRITE setFocused NOTIFY focusedChanged)
public:
    static constexpr int kMinimumHeight = 100;
    // What stays visible around the caret when a scroll area around the editor follows it.
    static constexpr int kCaretMargin = 70;

    explicit ThemedTextEditor(QWidget* parent = nullptr);

    QString text() const;
    // Replaces the whole text when it differs from what the editor holds; equal text changes nothing.
    void setText(const QString& text);
    QString placeholder() const { return m_placeholder; }
    void setPlaceholder(const QString& placeholder);
    void setTextColor(const QColor& colour);

    bool isFocused() const { return m_focused; }
    void setFocused(bool focused);

    QColor cursorColor() const;
    // Whether the placeholder is drawn now.
    bool showsPlaceholder() const;
    // Where the placeholder is drawn, in the viewport: from the document's margin, where typed text starts.
    QRect placeholderRect() const;
    // The height the editor asks for: max(100, its laid-out text plus the frame).
    int intrinsicHeight() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Its text's height at a width, so that a layout with a floor of its own (a scroll area's column)
    // still gives it every line: a long text then scrolls with its page.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    // Every change of the text, whoever made it, except setText() with the text already held.
    void textEdited(const QString& text);
    void focusedChanged(bool focused);

protected:
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;

private:
    void setFocusedState(bool focused);
    // Scrolls the scroll area the editor stands in (it scrolls nothing itself) to show the caret.
    void revealCursor();

    AccentCaret* m_caret = nullptr;
    QString m_placeholder;
    QColor m_textColor;
    bool m_focused = false;
    bool m_settingText = false;
    // The last height measured at a width other than the editor's own, and what it was measured for.
    mutable int m_measuredWidth = -1;
    mutable int m_measuredRevision = -1;
    mutable int m_measuredHeight = 0;
};

} // namespace pendra
