#pragma once

#include <QTextEdit>

#include <memory>

namespace pendra {

// Read-only plain text the user can select, wrapped between words and, where one word or link is wider than a
// line, inside it, and as tall as its lines: a label breaks only between words, so such a word ran past the
// edge or widened everything around it. It has no scroll bars; its layout gives it the height it asks for.
class WrappedPlainText : public QTextEdit {
    Q_OBJECT
public:
    explicit WrappedPlainText(QWidget* parent = nullptr);

    void setText(const QString& text);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    // Measured on a copy: laying out the shown text at another width would move what is on screen.
    mutable std::unique_ptr<QTextDocument> m_measure;
    QString m_text; // as last given to setText
};

} // namespace pendra
