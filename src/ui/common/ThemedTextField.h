#pragma once

#include <QColor>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QFont;
class QLineEdit;
class QTextEdit;
class QVBoxLayout;

namespace pendra {

class AccentCaret;

// The text field of short entries (a note's title, a URL, a tag, the search text), in the theme's
// look: the caret in the accent colour, the selection as the accent at alpha 0.3 behind text that
// reads on it.
// With maxLines below 2 it is one scrolling line; with 2 or more it wraps by word and grows with its
// text up to that many lines (its height is measured from the placeholder while it is empty).
//
// Committing: Return commits once and moves the focus out of the field; ending the editing any other
// way (Tab, a click elsewhere) commits once too. The commit action and the text are read when they are
// needed, never captured earlier, so a host that shows another note simply sets the new text and
// action. textEdited() reports every change; setText() replaces the text only when it differs.
class ThemedTextField : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString text READ text WRITE setText NOTIFY textEdited)
public:
    explicit ThemedTextField(QWidget* parent = nullptr);
    ~ThemedTextField() override;

    QString text() const;
    void setText(const QString& text);
    QString placeholder() const { return m_placeholder; }
    void setPlaceholder(const QString& placeholder);
    void setTextColor(const QColor& colour);
    // Below 2 means one line.
    int maxLines() const { return m_maxLines; }
    void setMaxLines(int maxLines);
    // Run when editing ends (once for Return). Replaces any earlier action; empty means none.
    void setOnCommit(std::function<void()> onCommit) { m_onCommit = std::move(onCommit); }

    QColor cursorColor() const;
    // The editing widget: a QLineEdit for one line, a QTextEdit when wrapping.
    QWidget* editor() const;
    bool isWrapping() const { return m_maxLines >= 2; }
    // What a wrapping field shows on its last line while its text runs on past maxLines and it is not
    // being edited: that line's text, elided at its end. Empty when the text fits, while editing, and
    // for one line (which scrolls).
    QString truncatedLastLine() const;

    // The wrapping field's height: min(maxLines lines, max(one line, the text wrapped to width)) + 2,
    // measuring the placeholder when text is empty and a width of 800 when width is not positive.
    static int wrappingHeight(
        const QFont& font, const QString& text, const QString& placeholder, int width, int maxLines);

signals:
    void textEdited(const QString& text);
    void committed();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void rebuildEditor();
    void commit();
    void updateWrappingHeight();
    void applyTextColor();

    QVBoxLayout* m_layout = nullptr;
    QLineEdit* line() const;
    QTextEdit* wrap() const;

    QPointer<QWidget> m_editor;
    AccentCaret* m_caret = nullptr;
    QString m_placeholder;
    QColor m_textColor;
    int m_maxLines = 1;
    std::function<void()> m_onCommit;
    bool m_didFireOnCommitFromReturnKey = false;
    bool m_editing = false;
    bool m_settingText = false;
};

} // namespace pendra
