#include "ui/notes_list/FolderSidebarView.h"

#include "store/Folder.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "ui/common/AccessibleButton.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/PlainToolTip.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"
#include "ui/notes_list/FilterAndSortState.h"
#include "ui/notes_list/FolderListModel.h"
#include "ui/notes_list/ListWidgets.h"

#include <QAccessibleWidget>
#include <QEvent>
#include <QItemSelectionModel>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QListView>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyledItemDelegate>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace pendra {

namespace {

    constexpr int kSidebarRowHeight = 24;
    constexpr int kMaxVisibleFolders = 6;

    struct RowLook {
        QString icon;
        QColor iconColor;
        QString title;
        QColor titleColor;
        bool selected = false;
        std::optional<int> count;
        bool keyboardFocus = false;
    };

    QFont rowTitleFont(const QFont& base, bool selected)
    {
        return pixelFont(base, 12, selected ? QFont::DemiBold : QFont::Normal);
    }

    // Where a row's title goes: after the icon, up to the count when there is one.
    QRect rowTitleRect(const QRect& rect, std::optional<int> count, const QFont& base)
    {
        const QRect inner = rect.adjusted(8, 4, -8, -4);
        int right = inner.right();
        if (count)
            right -= QFontMetrics(pixelFont(base, 10, QFont::DemiBold)).horizontalAdvance(QString::number(*count)) + 8;
        return { inner.left() + 14 + 8, inner.top(), right - inner.left() - 14 - 8, inner.height() };
    }

    // One row: icon in a 14 px frame, title, and for folders the count at the right, on an accent
    // wash when selected.
    void paintRow(QPainter& painter, const QRect& rect, const RowLook& look, const QFont& base)
    {
        painter.save();
        painter.setRenderHint(QPainter::Antialiasing);
        QColor behind = palette::secondaryBackground();
        if (look.selected) {
            QPainterPath wash;
            wash.addRoundedRect(QRectF(rect), 5, 5);
            const QColor tint = palette::withOpacity(ThemeManager::themeAccent(), 0.18);
            painter.fillPath(wash, tint);
            behind = palette::over(tint, behind);
        }
        if (look.keyboardFocus)
            keyboard_focus::paintRing(painter, rect, 5, palette::withOpacity(ThemeManager::themeAccent(), 0.5));
        const QRect inner = rect.adjusted(8, 4, -8, -4);
        const QRectF iconRect(inner.left() + 1.5, inner.center().y() - 5.5 + 0.5, 11, 11);
        symbols::paint(painter, look.icon, iconRect, palette::readableOn(look.iconColor, behind));
        if (look.count) {
            const QFont countFont = pixelFont(base, 10, QFont::DemiBold);
            const QString count = QString::number(*look.count);
            const int width = QFontMetrics(countFont).horizontalAdvance(count);
            painter.setFont(countFont);
            painter.setPen(palette::readableOn(palette::secondaryText(), behind));
            painter.drawText(QRect(inner.right() - width + 1, inner.top(), width, inner.height()),
                Qt::AlignVCenter | Qt::AlignRight, count);
        }
        const QFont titleFont = rowTitleFont(base, look.selected);
        painter.setFont(titleFont);
        painter.setPen(palette::readableOn(look.titleColor, behind));
        const QRect titleRect = rowTitleRect(rect, look.count, base);
        // A Hebrew or Arabic name runs right to left from beside the icon, so its closing mark and the
        // ellipsis of a cut sit at its left end.
        painter.setLayoutDirection(look.title.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
        painter.drawText(titleRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::AlignAbsolute | Qt::TextSingleLine,
            QFontMetrics(titleFont).elidedText(look.title, Qt::ElideRight, titleRect.width()));
        painter.restore();
    }

    // All Notes and Unfiled.
    class FixedRow : public QAbstractButton {
    public:
        FixedRow(QString title, QString icon, std::function<bool()> isSelected, QWidget* parent)
            : QAbstractButton(parent)
            , m_title(std::move(title))
            , m_icon(std::move(icon))
            , m_isSelected(std::move(isSelected))
        {
            setText(m_title);
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::TabFocus);
            keyboard_focus::track(this);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
            m_toldChosen = m_isSelected();
        }
        QSize sizeHint() const override { return { 120, kSidebarRowHeight }; }
        bool isSelectedRow() const { return m_isSelected(); }
        // A screen reader hears the row's choice as it changes, not only when it reaches the row.
        void tellIfChoiceChanged()
        {
            const bool chosen = m_isSelected();
            if (chosen == m_toldChosen)
                return;
            m_toldChosen = chosen;
            if (!QAccessible::isActive())
                return;
            QAccessible::State changed;
            changed.checked = true;
            QAccessibleStateChangeEvent event(this, changed);
            QAccessible::updateAccessibility(&event);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            const bool selected = m_isSelected();
            const QColor primary = palette::primaryText();
            paintRow(painter, rect(),
                { m_icon, selected ? ThemeManager::themeAccent() : palette::secondaryText(), m_title,
                    selected ? primary : palette::withOpacity(primary, 0.85), selected, std::nullopt,
                    keyboard_focus::showsRing(this) },
                font());
        }

    private:
        QString m_title;
        QString m_icon;
        std::function<bool()> m_isSelected;
        bool m_toldChosen = false;
    };

    class FolderRowDelegate : public QStyledItemDelegate {
    public:
        FolderRowDelegate(FolderSidebarView* sidebar)
            : QStyledItemDelegate(sidebar)
            , m_sidebar(sidebar)
        {
        }

        QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
        {
            return { 120, kSidebarRowHeight };
        }

        void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
        {
            auto* folder = qobject_cast<Folder*>(index.data(FolderListModel::FolderRole).value<QObject*>());
            const bool selected = m_sidebar->isFolderSelected(folder);
            const QListView* list = m_sidebar->folderList();
            paintRow(*painter, option.rect,
                { selected ? QStringLiteral("folder-fill") : QStringLiteral("folder"), ThemeManager::themeAccent(),
                    index.data(Qt::DisplayRole).toString(), palette::primaryText(), selected,
                    index.data(FolderListModel::NoteCountRole).toInt(),
                    keyboard_focus::showsRing(list) && list->currentIndex() == index },
                option.font);
        }

        // A name cut short names itself in full.
        bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
            const QModelIndex& index) override
        {
            if (event->type() != QEvent::ToolTip)
                return QStyledItemDelegate::helpEvent(event, view, option, index);
            auto* folder = qobject_cast<Folder*>(index.data(FolderListModel::FolderRole).value<QObject*>());
            const QRect titleRect
                = rowTitleRect(option.rect, index.data(FolderListModel::NoteCountRole).toInt(), option.font);
            showToolTipIfCut(event->globalPos(), index.data(Qt::DisplayRole).toString(),
                rowTitleFont(option.font, m_sidebar->isFolderSelected(folder)), titleRect.width(), view);
            return true;
        }

    private:
        FolderSidebarView* m_sidebar;
    };

    class SectionHeader : public QAbstractButton {
    public:
        SectionHeader(std::function<bool()> isExpanded, QWidget* parent)
            : QAbstractButton(parent)
            , m_isExpanded(std::move(isExpanded))
        {
            setObjectName(QStringLiteral("folderSidebarHeader"));
            setText(QStringLiteral("FOLDERS"));
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::TabFocus);
            keyboard_focus::track(this);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        }
        QSize sizeHint() const override { return { 120, 18 }; }
        bool isExpanded() const { return m_isExpanded(); }
        void tellExpandedChanged()
        {
            if (!QAccessible::isActive())
                return;
            QAccessible::State changed;
            changed.expanded = true;
            changed.collapsed = true;
            QAccessibleStateChangeEvent event(this, changed);
            QAccessible::updateAccessibility(&event);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QColor colour = palette::secondaryText();
            const QRectF chevron(1, (height() - 9) / 2.0, 9, 9);
            symbols::paint(painter, m_isExpanded() ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"),
                chevron, colour);
            QFont font = pixelFont(this->font(), 10, QFont::Bold);
            font.setLetterSpacing(QFont::AbsoluteSpacing, 0.6);
            painter.setFont(font);
            painter.setPen(colour);
            painter.drawText(QRect(int(chevron.right()) + 6, 0, width(), height()), Qt::AlignVCenter | Qt::AlignLeft,
                QStringLiteral("FOLDERS"));
            if (keyboard_focus::showsRing(this))
                keyboard_focus::paintRing(painter, rect(), 4, palette::withOpacity(ThemeManager::themeAccent(), 0.5));
        }

    private:
        std::function<bool()> m_isExpanded;
    };

    // A hairline in the border colour, centred in its height.
    class HairlineDivider : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.fillRect(QRect(0, height() / 2, width(), 1), palette::border());
        }
    };

    class ManageButton : public QAbstractButton {
    public:
        explicit ManageButton(QWidget* parent)
            : QAbstractButton(parent)
        {
            setObjectName(QStringLiteral("notesListManageFoldersButton"));
            setText(QStringLiteral("Manage Folders\u2026"));
            setToolTip(QStringLiteral("Create, rename, or delete folders"));
            setCursor(Qt::PointingHandCursor);
            setFocusPolicy(Qt::TabFocus);
            keyboard_focus::track(this);
            setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        }
        QSize sizeHint() const override { return { 120, 24 }; }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QColor colour = palette::secondaryText();
            const QRect inner = rect().adjusted(8, 4, -8, -4);
            symbols::paint(painter, QStringLiteral("folder-badge-plus"),
                QRectF(inner.left(), inner.center().y() - 5.5 + 0.5, 11, 11), colour);
            painter.setFont(pixelFont(font(), 12, QFont::Normal));
            painter.setPen(colour);
            painter.drawText(inner.adjusted(11 + 6, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, text());
            if (keyboard_focus::showsRing(this))
                keyboard_focus::paintRing(painter, rect(), 5, palette::withOpacity(ThemeManager::themeAccent(), 0.5));
        }
    };

} // namespace

FolderSidebarView::FolderSidebarView(
    FilterAndSortState* filterState, ManagedObjectContext* viewContext, QWidget* parent)
    : QWidget(parent)
    , m_filterState(filterState)
{
    // All Notes and Unfiled are choices of one, with the folders below: as plain buttons a screen reader said
    // nothing of which the list shows.
    installAccessibleButton<FixedRow>(QAccessible::RadioButton, [](const FixedRow& row, QAccessible::State& state) {
        state.checkable = true;
        state.checked = row.isSelectedRow();
    });
    // The header opens and shuts the folder rows: a screen reader hears which, as a plain button said neither.
    installAccessibleButton<SectionHeader>(
        QAccessible::Button, [](const SectionHeader& header, QAccessible::State& state) {
            state.expandable = true;
            state.expanded = header.isExpanded();
            state.collapsed = !state.expanded;
        });
    setObjectName(QStringLiteral("folderSidebar"));
    m_model = new FolderListModel(viewContext, this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    m_header = new SectionHeader([this] { return m_isExpanded; }, this);
    column->addWidget(m_header);
    connect(m_header, &QAbstractButton::clicked, this, [this] {
        setExpandedAnimated(!m_isExpanded);
        emit expandedChanged(m_isExpanded);
    });

    m_rows = new QWidget(this);
    m_rows->setObjectName(QStringLiteral("folderSidebarRows"));
    auto* rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(4, 0, 0, 0);
    rows->setSpacing(2);
    m_allNotes = new FixedRow(
        QStringLiteral("All Notes"), QStringLiteral("tray-full"),
        [this] { return m_filterState && m_filterState->selectedFolder().kind == FolderSelection::Kind::all; }, m_rows);
    m_allNotes->setObjectName(QStringLiteral("folderSidebarAllNotes"));
    rows->addWidget(m_allNotes);
    m_unfiled = new FixedRow(
        QStringLiteral("Unfiled"), QStringLiteral("tray"),
        [this] { return m_filterState && m_filterState->selectedFolder().kind == FolderSelection::Kind::unfiled; },
        m_rows);
    m_unfiled->setObjectName(QStringLiteral("folderSidebarUnfiled"));
    rows->addWidget(m_unfiled);
    connect(m_allNotes, &QAbstractButton::clicked, this, [this] {
        if (m_filterState)
            m_filterState->setSelectedFolder(FolderSelection::all());
    });
    connect(m_unfiled, &QAbstractButton::clicked, this, [this] {
        if (m_filterState)
            m_filterState->setSelectedFolder(FolderSelection::unfiled());
    });

    m_divider = new HairlineDivider(m_rows);
    m_divider->setObjectName(QStringLiteral("folderSidebarDivider"));
    m_divider->setFixedHeight(5);
    rows->addWidget(m_divider);

    m_list = new QListView(m_rows);
    m_list->setObjectName(QStringLiteral("folderSidebarList"));
    // Its rows say which folder each is; the list itself needs a name to say what it holds.
    m_list->setAccessibleName(QStringLiteral("Folders"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new FolderRowDelegate(this));
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // Tab reaches the folders, the arrows move among them and Space or Return picks one; a click picks
    // without taking the keyboard focus.
    m_list->setFocusPolicy(Qt::TabFocus);
    keyboard_focus::track(m_list);
    m_list->installEventFilter(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSpacing(0);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setUniformItemSizes(true);
    m_list->viewport()->setCursor(Qt::PointingHandCursor);
    m_list->setMouseTracking(true);
    rows->addWidget(m_list);
    connect(m_list, &QListView::clicked, this,
        [this](const QModelIndex& index) { selectFolder(m_model->folderAt(index.row())); });

    m_manage = new ManageButton(m_rows);
    rows->addWidget(m_manage);
    connect(m_manage, &QAbstractButton::clicked, this, &FolderSidebarView::manageFoldersRequested);

    column->addWidget(m_rows);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Maximum);

    // The rows slide open and shut by their height, with an ease in and out over 0.15 s.
    m_slide = new QVariantAnimation(this);
    m_slide->setDuration(150);
    m_slide->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_rows->setMaximumHeight(value.toInt());
        updateGeometry();
    });
    connect(m_slide, &QVariantAnimation::finished, this, [this] { setExpanded(m_isExpanded); });

    connect(m_model, &FolderListModel::refreshed, this, [this] {
        fallBackWhenFolderGone();
        updateRows();
    });
    if (m_filterState)
        connect(m_filterState, &FilterAndSortState::selectedFolderChanged, this, [this] {
            fallBackWhenFolderGone();
            updateRows();
        });
    const auto applyTheme = [this] {
        m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; }") + palette::thinScrollBarStyle());
        updateRows();
    };
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, applyTheme);
    applyTheme();
    setExpanded(false);
    rememberChosenName();
    updateRows();
}

void FolderSidebarView::setExpanded(bool expanded)
{
    if (m_slide->state() == QAbstractAnimation::Running)
        m_slide->stop();
    const bool changed = expanded != m_isExpanded;
    m_isExpanded = expanded;
    m_rows->setMaximumHeight(QWIDGETSIZE_MAX);
    m_rows->setVisible(expanded);
    if (changed)
        static_cast<SectionHeader*>(m_header)->tellExpandedChanged();
    m_header->update();
    updateGeometry();
}

void FolderSidebarView::setExpandedAnimated(bool expanded)
{
    // A click during the slide turns it around from where it is.
    const int from = m_rows->isVisible() ? m_rows->height() : 0;
    const int full = m_rows->sizeHint().height();
    m_slide->stop();
    const bool changed = expanded != m_isExpanded;
    m_isExpanded = expanded;
    if (changed)
        static_cast<SectionHeader*>(m_header)->tellExpandedChanged();
    m_header->update();
    m_rows->setMaximumHeight(from);
    m_rows->setVisible(true);
    m_slide->setStartValue(from);
    m_slide->setEndValue(expanded ? full : 0);
    m_slide->start();
}

bool FolderSidebarView::isAnimating() const
{
    return m_slide->state() == QAbstractAnimation::Running;
}

int FolderSidebarView::folderListHeight(int folderCount)
{
    return kSidebarRowHeight * std::min(folderCount, kMaxVisibleFolders);
}

bool FolderSidebarView::isFolderSelected(const Folder* folder) const
{
    if (!folder || !m_filterState)
        return false;
    const FolderSelection& selection = m_filterState->selectedFolder();
    const std::optional<QUuid> id = folder->id();
    return selection.kind == FolderSelection::Kind::folder && id && *id == selection.folderID;
}

void FolderSidebarView::selectFolder(const Folder* folder)
{
    if (!folder || !m_filterState)
        return;
    if (const std::optional<QUuid> id = folder->id())
        m_filterState->setSelectedFolder(FolderSelection::folder(*id));
}

void FolderSidebarView::fallBackWhenFolderGone()
{
    if (!m_filterState || m_filterState->selectedFolder().kind != FolderSelection::Kind::folder) {
        m_chosenName.clear();
        return;
    }
    // Asked of the store, not of the rows: a folder made a moment ago may not be listed yet.
    ManagedObjectContext* context = m_model->context();
    if (!context || Folder::find(m_filterState->selectedFolder().folderID, context)) {
        rememberChosenName();
        return;
    }
    // Folder names are unique here, so another folder of the chosen one's name is the one it was joined with.
    for (Folder* namesake : m_chosenName.isEmpty() ? QList<Folder*>() : Folder::fetchAllSorted(context)) {
        const std::optional<QUuid> id = namesake->id();
        if (id && Folder::canonical(namesake->name().value_or(QString())) == m_chosenName) {
            m_filterState->setSelectedFolder(FolderSelection::folder(*id));
            return;
        }
    }
    m_chosenName.clear();
    m_filterState->setSelectedFolder(FolderSelection::all());
}

void FolderSidebarView::rememberChosenName()
{
    ManagedObjectContext* context = m_model->context();
    Folder* chosen = context && m_filterState && m_filterState->selectedFolder().kind == FolderSelection::Kind::folder
        ? Folder::find(m_filterState->selectedFolder().folderID, context)
        : nullptr;
    m_chosenName = chosen ? Folder::canonical(chosen->name().value_or(QString())) : QString();
}

void FolderSidebarView::updateRows()
{
    const int count = m_model->rowCount();
    m_divider->setVisible(count > 0);
    m_list->setVisible(count > 0);
    // Up to six rows; a column too short for them (a small screen at twice the scale) gives the list less,
    // down to one row that scrolls, instead of laying the rows below over it.
    m_list->setMinimumHeight(folderListHeight(std::min(count, 1)));
    m_list->setMaximumHeight(folderListHeight(count));
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The chosen folder is the list's selection to a screen reader, which is told as it changes; the rows are
    // drawn from the choice, and clicks and arrows select nothing in the list.
    QModelIndex chosen;
    for (int row = 0; row < count && !chosen.isValid(); ++row)
        if (isFolderSelected(m_model->folderAt(row)))
            chosen = m_model->index(row, 0);
    if (chosen.isValid())
        m_list->selectionModel()->select(chosen, QItemSelectionModel::ClearAndSelect);
    else
        m_list->selectionModel()->clearSelection();
    m_list->viewport()->update();
    static_cast<FixedRow*>(m_allNotes)->tellIfChoiceChanged();
    static_cast<FixedRow*>(m_unfiled)->tellIfChoiceChanged();
    m_allNotes->update();
    m_unfiled->update();
    m_manage->update();
    m_header->update();
    m_divider->update();
    updateGeometry();
}

bool FolderSidebarView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_list && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if ((key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter)
            && m_list->currentIndex().isValid()) {
            selectFolder(m_model->folderAt(m_list->currentIndex().row()));
            return true;
        }
    }
    if (watched == m_list && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        m_list->viewport()->update();
    return QWidget::eventFilter(watched, event);
}

void FolderSidebarView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        updateRows();
    QWidget::changeEvent(event);
}

} // namespace pendra
