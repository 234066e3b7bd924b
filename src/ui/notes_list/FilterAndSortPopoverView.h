#pragma once

#include "ui/common/PopupOverlay.h"

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QComboBox;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace pendra {

class FilterAndSortState;

// The "Filter & Sort" panel: sort order, whether ticked tags combine with Any or All, and the tags with
// their note counts. It edits the list's state in place, so every change applies at once; Done (or
// Return) only asks the presenter to close it.
class FilterAndSortPopoverView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 280;
    static constexpr int kMaxScrollHeight = 480;

    FilterAndSortPopoverView(FilterAndSortState* state, QStringList allTags, QHash<QString, int> tagCounts,
        std::function<void()> onDone, QWidget* parent = nullptr);

    void setAllTags(const QStringList& allTags);
    void setTagCounts(const QHash<QString, int>& tagCounts);
    const QStringList& allTags() const { return m_allTags; }

    QSize sizeHint() const override;
    // The row of a tag ("filterTagRow-" followed by its name), or nullptr.
    QAbstractButton* tagRow(const QString& name) const;
    QScrollArea* scrollArea() const { return m_scroll; }

    static QString sortLabel(int optionIndex);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void rebuildTagRows();
    void sync();
    void applyTheme();

    QPointer<FilterAndSortState> m_state;
    QStringList m_allTags;
    QHash<QString, int> m_tagCounts;
    std::function<void()> m_onDone;

    QScrollArea* m_scroll = nullptr;
    QWidget* m_body = nullptr;
    QLabel* m_title = nullptr;
    QPushButton* m_reset = nullptr;
    QComboBox* m_sort = nullptr;
    QPushButton* m_any = nullptr;
    QPushButton* m_all = nullptr;
    QLabel* m_matchHelp = nullptr;
    QPushButton* m_clear = nullptr;
    QLabel* m_noTags = nullptr;
    QWidget* m_tagRows = nullptr;
    QVBoxLayout* m_tagRowsLayout = nullptr;
    QWidget* m_footer = nullptr;
    QPushButton* m_done = nullptr;
    QList<QLabel*> m_headings;
};

// The panel over the notes sidebar: 44 px below the column's top, centred with at least 12 px at the
// sides, over a 25 % black backdrop; it fades in and out over 0.18 s.
class FilterAndSortOverlay : public PopupOverlay {
    Q_OBJECT
public:
    static constexpr int kTopInset = 44;
    static constexpr int kSideInset = 12;

    explicit FilterAndSortOverlay(QWidget* host, Clock& clock = Clock::system());

protected:
    QRect placeMenu(const QSize& menuSize) const override;
    QPointF scaleOrigin(const QSize& menuSize) const override;
    void paintEvent(QPaintEvent* event) override;
    bool focusNextPrevChild(bool next) override;
};

} // namespace pendra
