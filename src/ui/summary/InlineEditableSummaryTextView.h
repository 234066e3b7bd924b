#pragma once

#include "ui/common/ThemedTextEditor.h"

#include <QPlainTextEdit>

namespace pendra {

class AccentCaret;

// The summary's Markdown source edited in place as plain text: the application font, the theme's
// text colour, the caret in the accent colour and the selection as the accent at alpha 0.3. Pasting
// inserts plain text only; undo and redo work on typed changes. It has no scroll bars: it reports the
// height its text needs (at least 300 px) and the host sizes it.
//
// Keeping the host in step: textEdited(text) reports every change the user makes, once per change;
// setText() replaces the text only when it differs (so the caret stays). focusedChanged(bool) reports
// real focus changes; setFocused(true) takes the focus, false never takes it away.
// contentHeightChanged(height) comes one event-loop turn after a measurement that moved by more than
// 0.5 px.
class InlineEditableSummaryTextView : public QPlainTextEdit {
    Q_OBJECT
public:
    static constexpr int kMinimumContentHeight = 300;

    explicit InlineEditableSummaryTextView(QWidget* parent = nullptr);

    QString text() const { return documentText(document()); }
    void setText(const QString& text);
    void setColors(const QColor& accent, const QColor& text);

    bool isFocused() const { return m_focused; }
    void setFocused(bool focused);

    int reportedHeight() const { return m_lastReportedHeight; }
    QSize sizeHint() const override;

signals:
    void textEdited(const QString& text);
    void focusedChanged(bool focused);
    void contentHeightChanged(int height);

protected:
    void paintEvent(QPaintEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void insertFromMimeData(const QMimeData* source) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;

private:
    void reportContentHeight();
    void setFocusedState(bool focused);

    AccentCaret* m_caret = nullptr;
    bool m_focused = false;
    bool m_settingText = false;
    int m_lastReportedHeight = 0;
};

} // namespace pendra
