#include "ui/notes_list/FilterAndSortPopoverView.h"

#include "ui/common/FocusWithin.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/LiteralLabel.h"
#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/PlainToolTip.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemedComboBox.h"
#include "ui/common/ThemeManager.h"
#include "ui/notes_list/FilterAndSortState.h"
#include "ui/notes_list/ListWidgets.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QKeyEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace pendra {

namespace {

    using notes_list::Divider;
    using notes_list::plainLabel;

    const NotesSortOption kSortOptions[] = { NotesSortOption::dateNewest, NotesSortOption::dateOldest,
        NotesSortOption::titleAZ, NotesSortOption::titleZA, NotesSortOption::mostTags };

    // A text action without chrome ("Reset", "Clear"). Hidden actions keep their place, so the row
    // keeps its height.
    QPushButton* textAction(const QString& text, const QString& objectName, QWidget* parent)
    {
        auto* button = new QPushButton(text, parent);
        button->setObjectName(objectName);
        button->setFlat(true);
        button->setAutoDefault(false);
        button->setCursor(Qt::PointingHandCursor);
        // Tab reaches it; a click leaves the keyboard focus where it was.
        button->setFocusPolicy(Qt::TabFocus);
        keyboard_focus::ringOver(button, 4);
        button->setFont(pixelFont(button->font(), 11));
        QSizePolicy policy = button->sizePolicy();
        policy.setRetainSizeWhenHidden(true);
        button->setSizePolicy(policy);
        return button;
    }

    // One tag: check box, name, count; the whole row is the hit area.
    class TagFilterRow : public QAbstractButton {
    public:
        TagFilterRow(const QString& name, std::function<bool()> isTicked, std::function<int()> count, QWidget* parent)
            : QAbstractButton(parent)
            , m_isTicked(std::move(isTicked))
            , m_count(std::move(count))
        {
            setObjectName(QStringLiteral("filterTagRow-") + name);
            setText(literalLabel(name));
            setCursor(Qt::PointingHandCursor);
            // Tab reaches each tag and Space or Return ticks it.
            setFocusPolicy(Qt::TabFocus);
            // A screen reader hears a check box, ticked or not, as the row is drawn: a plain button says neither.
            setCheckable(true);
            keyboard_focus::track(this);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        }

        QSize sizeHint() const override { return { 200, 15 + 6 + 3 }; }
        void refresh()
        {
            setChecked(m_isTicked());
            update();
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QColor tint = palette::withOpacity(ThemeManager::themeAccent(), 0.15);
            if (underMouse()) {
                QPainterPath hover;
                hover.addRoundedRect(QRectF(rect()), 4, 4);
                painter.fillPath(hover, tint);
            }
            // The rows stand on the popover's panel.
            const QColor behind
                = underMouse() ? palette::over(tint, palette::secondaryBackground()) : palette::secondaryBackground();
            const QRect inner = rect().adjusted(6, 3, -6, -3);
            const bool ticked = m_isTicked();
            symbols::paint(painter, ticked ? QStringLiteral("checkmark-square-fill") : QStringLiteral("square"),
                QRectF(inner.left(), inner.center().y() - 7.5 + 0.5, 15, 15),
                palette::readableOn(ticked ? ThemeManager::themeAccent() : palette::secondaryText(), behind));

            const QFont digits = countFont();
            const QString count = QString::number(m_count());
            const int countWidth = QFontMetrics(digits).horizontalAdvance(count);
            painter.setFont(digits);
            painter.setPen(palette::readableOn(palette::secondaryText(), behind));
            painter.drawText(QRect(inner.right() - countWidth + 1, inner.top(), countWidth, inner.height()),
                Qt::AlignVCenter | Qt::AlignRight, count);

            const QRect room = nameRect();
            painter.setFont(nameFont());
            painter.setPen(palette::primaryText());
            // A Hebrew or Arabic name runs right to left from beside the box (its closing mark at its left end).
            const QString name = shownLabel(text());
            painter.setLayoutDirection(name.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
            painter.drawText(room, Qt::AlignVCenter | Qt::AlignLeft | Qt::AlignAbsolute | Qt::TextSingleLine,
                QFontMetrics(nameFont()).elidedText(name, Qt::ElideRight, room.width()));
            if (keyboard_focus::showsRing(this))
                keyboard_focus::paintRing(painter, rect(), 4, ThemeManager::themeAccent());
        }
        bool event(QEvent* event) override
        {
            // A name cut short names itself in full.
            if (event->type() == QEvent::ToolTip) {
                showToolTipIfCut(static_cast<QHelpEvent*>(event)->globalPos(), shownLabel(text()), nameFont(),
                    nameRect().width(), this);
                return true;
            }
            return QAbstractButton::event(event);
        }
        void enterEvent(QEnterEvent* event) override
        {
            update();
            QAbstractButton::enterEvent(event);
        }
        void leaveEvent(QEvent* event) override
        {
            update();
            QAbstractButton::leaveEvent(event);
        }

    private:
        QFont nameFont() const { return pixelFont(font(), 11); }
        QFont countFont() const { return pixelFont(font(), 10, QFont::DemiBold); }
        QRect nameRect() const
        {
            const QRect inner = rect().adjusted(6, 3, -6, -3);
            const int countWidth = QFontMetrics(countFont()).horizontalAdvance(QString::number(m_count()));
            const int nameLeft = inner.left() + 15 + 10;
            return { nameLeft, inner.top(), inner.right() - countWidth - 10 - nameLeft, inner.height() };
        }

        std::function<bool()> m_isTicked;
        std::function<int()> m_count;
    };

    // The Any and All segments, a group to assistive technology named by its heading: alone they say nothing of
    // what they choose.
    class TagMatchSegments : public QWidget {
    public:
        using QWidget::QWidget;
    };

    QAccessibleInterface* tagMatchSegmentsFactory(const QString&, QObject* object)
    {
        auto* segments = dynamic_cast<TagMatchSegments*>(object);
        return segments ? new QAccessibleWidget(segments, QAccessible::Grouping) : nullptr;
    }

} // namespace

FilterAndSortPopoverView::FilterAndSortPopoverView(FilterAndSortState* state, QStringList allTags,
    QHash<QString, int> tagCounts, std::function<void()> onDone, QWidget* parent)
    : QWidget(parent)
    , m_state(state)
    , m_tagCounts(std::move(tagCounts))
    , m_onDone(std::move(onDone))
{
    setObjectName(QStringLiteral("filterAndSortPopover"));
    setFixedWidth(kWidth);
    setAttribute(Qt::WA_StyledBackground, false);

    auto* panel = new QVBoxLayout(this);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(0);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("filterAndSortScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Tab goes to the controls inside, not to the area itself, where nothing would show it.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    panel->addWidget(m_scroll, 1);

    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("filterAndSortBody"));
    auto* body = new QVBoxLayout(m_body);
    body->setContentsMargins(16, 16, 16, 12);
    body->setSpacing(14);
    const auto heading = [this](const QString& text) {
        QLabel* label = plainLabel(text.toUpper(), m_body);
        label->setFont(pixelFont(font(), 10, QFont::DemiBold));
        m_headings.append(label);
        return label;
    };

    // Header.
    auto* header = new QHBoxLayout;
    m_title = plainLabel(QStringLiteral("Filter & Sort"), m_body);
    m_title->setFont(pixelFont(font(), 13, QFont::Bold));
    header->addWidget(m_title);
    header->addStretch(1);
    m_reset = textAction(QStringLiteral("Reset"), QStringLiteral("filterAndSortResetButton"), m_body);
    header->addWidget(m_reset);
    body->addLayout(header);
    connect(m_reset, &QPushButton::clicked, this, [this] {
        if (m_state)
            m_state->reset();
    });
    body->addWidget(new Divider(m_body));

    // Sort.
    auto* sortBlock = new QVBoxLayout;
    sortBlock->setSpacing(6);
    QLabel* sortHeading = heading(QStringLiteral("Sort by"));
    sortBlock->addWidget(sortHeading);
    m_sort = new ThemedComboBox(12, m_body);
    m_sort->setObjectName(QStringLiteral("filterAndSortSortMenu"));
    m_sort->setAccessibleName(QStringLiteral("Sort by"));
    // Screen readers on Linux name a drop-down by its label, not by its own name, and read it otherwise only as
    // the order it holds ("Date (newest)").
    sortHeading->setBuddy(m_sort);
    for (int i = 0; i < int(std::size(kSortOptions)); ++i)
        m_sort->addItem(sortLabel(i));
    sortBlock->addWidget(m_sort, 0, Qt::AlignLeft);
    body->addLayout(sortBlock);
    connect(m_sort, &QComboBox::activated, this, [this](int index) {
        if (m_state && index >= 0 && index < int(std::size(kSortOptions)))
            m_state->setSortOption(kSortOptions[index]);
    });
    body->addWidget(new Divider(m_body));

    // Match.
    auto* matchBlock = new QVBoxLayout;
    matchBlock->setSpacing(6);
    matchBlock->addWidget(heading(QStringLiteral("Tag match")));
    static const bool groupInstalled = [] {
        QAccessible::installFactory(tagMatchSegmentsFactory);
        return true;
    }();
    Q_UNUSED(groupInstalled);
    auto* segmentsGroup = new TagMatchSegments(m_body);
    segmentsGroup->setObjectName(QStringLiteral("filterAndSortMatch"));
    segmentsGroup->setAccessibleName(QStringLiteral("Tag match"));
    auto* segments = new QHBoxLayout(segmentsGroup);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    m_any = new QPushButton(QStringLiteral("Any"), segmentsGroup);
    m_any->setObjectName(QStringLiteral("filterAndSortMatchAny"));
    m_all = new QPushButton(QStringLiteral("All"), segmentsGroup);
    m_all->setObjectName(QStringLiteral("filterAndSortMatchAll"));
    for (QPushButton* segment : { m_any, m_all }) {
        segment->setCheckable(true);
        segment->setAutoDefault(false);
        segment->setFocusPolicy(Qt::TabFocus);
        keyboard_focus::ringOver(segment, 6);
        segment->setCursor(Qt::PointingHandCursor);
        segment->setFont(pixelFont(font(), 12));
        segment->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        segments->addWidget(segment);
    }
    matchBlock->addWidget(segmentsGroup);
    connect(m_any, &QPushButton::clicked, this, [this] {
        if (m_state)
            m_state->setTagMatchMode(TagMatchMode::any);
    });
    connect(m_all, &QPushButton::clicked, this, [this] {
        if (m_state)
            m_state->setTagMatchMode(TagMatchMode::all);
    });
    m_matchHelp = plainLabel(QString(), m_body);
    m_matchHelp->setObjectName(QStringLiteral("filterAndSortMatchHelp"));
    m_matchHelp->setWordWrap(true);
    m_matchHelp->setFont(pixelFont(font(), 10));
    matchBlock->addWidget(m_matchHelp);
    body->addLayout(matchBlock);
    body->addWidget(new Divider(m_body));

    // Tags.
    auto* tagsBlock = new QVBoxLayout;
    tagsBlock->setSpacing(6);
    auto* tagsHeader = new QHBoxLayout;
    tagsHeader->addWidget(heading(QStringLiteral("Tags")));
    tagsHeader->addStretch(1);
    m_clear = textAction(QStringLiteral("Clear"), QStringLiteral("filterAndSortClearButton"), m_body);
    tagsHeader->addWidget(m_clear);
    tagsBlock->addLayout(tagsHeader);
    connect(m_clear, &QPushButton::clicked, this, [this] {
        if (m_state)
            m_state->setSelectedTags({});
    });
    m_noTags = plainLabel(QStringLiteral("No tags available"), m_body);
    m_noTags->setObjectName(QStringLiteral("filterAndSortNoTags"));
    m_noTags->setAlignment(Qt::AlignCenter);
    m_noTags->setFont(pixelFont(font(), 10));
    m_noTags->setContentsMargins(0, 16, 0, 16);
    tagsBlock->addWidget(m_noTags);
    m_tagRows = new QWidget(m_body);
    m_tagRows->setObjectName(QStringLiteral("filterAndSortTagRows"));
    m_tagRowsLayout = new QVBoxLayout(m_tagRows);
    m_tagRowsLayout->setContentsMargins(2, 0, 2, 0);
    m_tagRowsLayout->setSpacing(0);
    tagsBlock->addWidget(m_tagRows);
    body->addLayout(tagsBlock);
    body->addStretch(1);
    m_scroll->setWidget(m_body);

    panel->addWidget(new Divider(this));
    m_footer = new QWidget(this);
    auto* footer = new QHBoxLayout(m_footer);
    footer->setContentsMargins(16, 12, 16, 12);
    footer->addStretch(1);
    m_done = new QPushButton(QStringLiteral("Done"), m_footer);
    m_done->setObjectName(QStringLiteral("filterAndSortDoneButton"));
    keyboard_focus::track(m_done);
    m_done->setCursor(Qt::PointingHandCursor);
    m_done->setFont(pixelFont(font(), 11, QFont::DemiBold));
    footer->addWidget(m_done);
    panel->addWidget(m_footer);
    connect(m_done, &QPushButton::clicked, this, [this] {
        if (m_onDone)
            m_onDone();
    });

    if (m_state)
        connect(m_state, &FilterAndSortState::changed, this, &FilterAndSortPopoverView::sync);
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &FilterAndSortPopoverView::applyTheme);
    setFocusPolicy(Qt::StrongFocus);
    applyTheme();
    setAllTags(allTags);
}

QString FilterAndSortPopoverView::sortLabel(int optionIndex)
{
    static const QString labels[] = { QStringLiteral("Date (newest)"), QStringLiteral("Date (oldest)"),
        QStringLiteral("Title A\u2192Z"), QStringLiteral("Title Z\u2192A"), QStringLiteral("Most tags") };
    return optionIndex >= 0 && optionIndex < int(std::size(labels)) ? labels[optionIndex] : QString();
}

void FilterAndSortPopoverView::setAllTags(const QStringList& allTags)
{
    if (allTags == m_allTags && (m_tagRowsLayout->count() > 0 || allTags.isEmpty())) {
        sync();
        return;
    }
    m_allTags = allTags;
    rebuildTagRows();
}

void FilterAndSortPopoverView::setTagCounts(const QHash<QString, int>& tagCounts)
{
    m_tagCounts = tagCounts;
    for (QAbstractButton* row : m_tagRows->findChildren<QAbstractButton*>())
        row->update();
}

QAbstractButton* FilterAndSortPopoverView::tagRow(const QString& name) const
{
    return m_tagRows->findChild<QAbstractButton*>(QStringLiteral("filterTagRow-") + name);
}

void FilterAndSortPopoverView::rebuildTagRows()
{
    while (QLayoutItem* item = m_tagRowsLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    // Made after the rest of the panel, the rows would come after Done in the Tab order.
    QWidget* previous = m_clear;
    for (const QString& name : m_allTags) {
        auto* row = new TagFilterRow(
            name, [this, name] { return m_state && m_state->selectedTags().contains(name); },
            [this, name] { return m_tagCounts.value(name, 0); }, m_tagRows);
        connect(row, &QAbstractButton::clicked, this, [this, name] {
            if (m_state)
                m_state->toggleTag(name);
        });
        m_tagRowsLayout->addWidget(row);
        row->show();
        setTabOrder(previous, row);
        previous = row;
    }
    setTabOrder(previous, m_done);
    m_noTags->setVisible(m_allTags.isEmpty());
    m_tagRows->setVisible(!m_allTags.isEmpty());
    sync();
    updateGeometry();
}

void FilterAndSortPopoverView::sync()
{
    if (!m_state)
        return;
    m_reset->setVisible(m_state->hasActiveFilters());
    m_reset->setEnabled(m_state->hasActiveFilters());
    const auto* option = std::find(std::begin(kSortOptions), std::end(kSortOptions), m_state->sortOption());
    m_sort->setCurrentIndex(int(option - std::begin(kSortOptions)));
    const bool all = m_state->tagMatchMode() == TagMatchMode::all;
    m_any->setChecked(!all);
    m_all->setChecked(all);
    m_matchHelp->setText(all ? QStringLiteral("Match notes that have every selected tag")
                             : QStringLiteral("Match notes that have at least one selected tag"));
    const bool anyTicked = !m_state->selectedTags().isEmpty();
    m_clear->setVisible(anyTicked);
    m_clear->setEnabled(anyTicked);
    for (QAbstractButton* row : m_tagRows->findChildren<QAbstractButton*>())
        if (auto* tag = dynamic_cast<TagFilterRow*>(row))
            tag->refresh();
}

QSize FilterAndSortPopoverView::sizeHint() const
{
    // The larger of the two: the scroll area decides on its bar from the body's size hint.
    int content = m_body->sizeHint().height();
    if (m_body->layout()->hasHeightForWidth())
        content = std::max(content, m_body->layout()->heightForWidth(kWidth));
    int height = std::min(content, kMaxScrollHeight) + 1 + m_footer->sizeHint().height();
    // Over a short column the tags scroll and the footer stays on screen.
    if (const QWidget* overlay = parentWidget(); overlay && overlay->height() > 0)
        height = std::min(height,
            std::max(160, overlay->height() - FilterAndSortOverlay::kTopInset - FilterAndSortOverlay::kSideInset));
    return { kWidth, height };
}

void FilterAndSortPopoverView::keyPressEvent(QKeyEvent* event)
{
    // Done is the panel's default action.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        m_done->click();
        return;
    }
    QWidget::keyPressEvent(event);
}

void FilterAndSortPopoverView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath panel;
    panel.addRoundedRect(QRectF(rect()), 8, 8);
    painter.fillPath(panel, palette::secondaryBackground());
}

void FilterAndSortPopoverView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        update();
    QWidget::changeEvent(event);
}

void FilterAndSortPopoverView::applyTheme()
{
    const QColor accent = ThemeManager::themeAccent();
    const QString primary = palette::css(palette::primaryText());
    const QString secondary = palette::css(palette::secondaryText());
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(primary));
    for (QLabel* label : m_headings)
        label->setStyleSheet(QStringLiteral("color: %1;").arg(secondary));
    m_matchHelp->setStyleSheet(QStringLiteral("color: %1;").arg(secondary));
    m_noTags->setStyleSheet(QStringLiteral("color: %1;").arg(secondary));
    const QString action
        = QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 1px 4px; }")
              .arg(palette::css(palette::accentOn()));
    m_reset->setStyleSheet(action);
    m_clear->setStyleSheet(action);
    const QString border = palette::css(palette::border());
    const QString segment
        = QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; padding: 3px "
                         "10px; %4 } QPushButton:checked { background: %5; color: %6; "
                         "border-color: %5; }");
    const QString onAccent = palette::css(palette::textOn(accent));
    const QString fill = palette::css(palette::withOpacity(palette::border(), 0.35));
    m_any->setStyleSheet(segment.arg(primary, fill, border,
        QStringLiteral("border-top-left-radius: 6px; border-bottom-left-radius: 6px; border-right: none;"),
        palette::css(accent), onAccent));
    m_all->setStyleSheet(segment.arg(primary, fill, border,
        QStringLiteral("border-top-right-radius: 6px; border-bottom-right-radius: 6px;"), palette::css(accent),
        onAccent));
    m_scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }")
        + palette::thinScrollBarStyle());
    m_done->setStyleSheet(
        QStringLiteral("QPushButton { color: %3; background: %1; border: none; border-radius: 7px; padding: 6px "
                       "14px; }"
                       // Keyboard focus: a ring 2 px wide, the padding giving its width back.
                       "QPushButton[keyboardFocus=\"true\"] { border: 2px solid %2; padding: 4px 12px; }")
            .arg(palette::css(accent), palette::css(palette::withOpacity(palette::primaryText(), 0.75)), onAccent));
    update();
    for (QAbstractButton* row : m_tagRows->findChildren<QAbstractButton*>())
        row->update();
}

// ---------------------------------------------------------------------------------------------------

FilterAndSortOverlay::FilterAndSortOverlay(QWidget* host, Clock& clock)
    : PopupOverlay(host, Motion { 0.0, 1.0, 0.18, 0.18 }, clock)
{
    setObjectName(QStringLiteral("filterAndSortOverlay"));
    setBackdropColor(QColor(0, 0, 0, 64));
    setEstimatedMenuSize({ FilterAndSortPopoverView::kWidth, 320 });
}

QRect FilterAndSortOverlay::placeMenu(const QSize& menuSize) const
{
    // Centred; a sidebar narrower than the panel and its side insets gives up the insets rather than cut off
    // the panel's right edge (its counts, Reset, Clear and Done).
    const int left = std::max(0, (containerWidth() - menuSize.width()) / 2);
    return { left, kTopInset, menuSize.width(), menuSize.height() };
}

QPointF FilterAndSortOverlay::scaleOrigin(const QSize& menuSize) const
{
    return { menuSize.width() / 2.0, 0 };
}

bool FilterAndSortOverlay::focusNextPrevChild(bool next)
{
    // The panel takes the keyboard as it opens, for Return; Tab goes round its controls, never to the panel itself,
    // where nothing shows the keyboard.
    if (isPresented() && content() && focusNextWithin(content(), next))
        return true;
    return PopupOverlay::focusNextPrevChild(next);
}

void FilterAndSortOverlay::paintEvent(QPaintEvent* event)
{
    PopupOverlay::paintEvent(event);
    if (!content())
        return;
    // A soft shadow under the panel: black at 25 %, blurred about 16 px, 8 px down.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QRectF panel = QRectF(content()->geometry()).translated(0, 8);
    constexpr int kLayers = 16;
    for (int i = kLayers; i >= 1; --i) {
        const double fade = 1.0 - double(i) / (kLayers + 1);
        painter.setBrush(QColor(0, 0, 0, int(255 * 0.25 * 0.12 * fade * menuOpacity())));
        painter.drawRoundedRect(panel.adjusted(-i, -i, i, i), 8 + i, 8 + i);
    }
}

} // namespace pendra
