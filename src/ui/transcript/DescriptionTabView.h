#pragma once

#include <QPointer>
#include <QWidget>

class QLabel;
class QScrollArea;

namespace pendra {

class Note;

// The Description tab of the note screen: the description that came with imported content, as
// stored, selectable plain text in its own scroll area ("descriptionTabText"), or an empty state
// ("descriptionTabEmpty") when the description is missing or only white space. Follows the note.
class DescriptionTabView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMinimumHeight = 300;

    explicit DescriptionTabView(Note* note, QWidget* parent = nullptr);

    bool hasDescriptionText() const;

private:
    void refresh();
    void applyTheme();

    QPointer<Note> m_note;
    QScrollArea* m_scroll = nullptr;
    QLabel* m_text = nullptr;
    QWidget* m_empty = nullptr;
    QLabel* m_emptyTitle = nullptr;
    QLabel* m_emptyDetail = nullptr;
};

} // namespace pendra
