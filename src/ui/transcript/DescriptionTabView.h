#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QScrollArea;
class QTextEdit;

namespace pendra {

class Note;

// The Description tab of the note screen: the description that came with imported content, as
// stored, selectable plain text in its own scroll area ("descriptionTabText", a read-only text view whose
// lines break inside a word or link too long for one), or an empty state
// ("descriptionTabEmpty") when the description is missing or only white space. Follows the note.
class DescriptionTabView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumHeight = 300;
    // Around the text, on every edge.
    static constexpr int kPadding = 12;

    explicit DescriptionTabView(Note* note, QWidget* parent = nullptr);

    bool hasDescriptionText() const;

    // The height that shows the whole text at a width (at least the minimum), so that a host that scrolls
    // itself, like the note screen, can show all of it without a second scroll bar.
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    void refresh();
    void applyTheme();

    QPointer<Note> m_note;
    QScrollArea* m_scroll = nullptr;
    QTextEdit* m_text = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptyDetail = nullptr;
};

} // namespace pendra
