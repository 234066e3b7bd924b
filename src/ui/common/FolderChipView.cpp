#include "ui/common/FolderChipView.h"

#include "store/Folder.h"
#include "store/ManagedObjectContext.h"
#include "store/Note.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/LiteralLabel.h"
#include "ui/common/NewFolderInlineSheet.h"
#include "ui/common/Palette.h"
#include "ui/common/PlainToolTip.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"

#include <QMenu>
#include <QPainter>
#include <QPainterPath>

namespace pendra {

namespace {

    constexpr int kPixels = 11;
    constexpr int kIconTextSpacing = 4;
    constexpr int kPaddingH = 8;
    constexpr int kPaddingV = 3;

    // The widest a folder's name is shown in the menu: a longer one is cut short, so the menu does not
    // grow as wide as the screen, and its entry names it in full as its tooltip.
    constexpr int kMenuNameWidth = 320;

    QString menuName(const QMenu& menu, const QString& name)
    {
        return menu.fontMetrics().elidedText(name, Qt::ElideRight, kMenuNameWidth);
    }

    void nameInFullWhenCut(QAction* entry, const QString& shown, const QString& name)
    {
        if (shown != name)
            entry->setToolTip(plainToolTip(name));
    }

    QFont chipFont(const QFont& base)
    {
        QFont font = base;
        font.setPixelSize(kPixels);
        font.setWeight(QFont::Medium);
        return font;
    }

} // namespace

FolderChipView::FolderChipView(
    ManagedObjectContext* viewContext, Note* note, std::function<void()> onChange, QWidget* parent)
    : QToolButton(parent)
    , m_viewContext(viewContext)
    , m_onChange(std::move(onChange))
{
    setObjectName(QStringLiteral("noteDetailFolderChip"));
    setCursor(Qt::PointingHandCursor);
    // Tab reaches it and Space opens its menu; a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    keyboard_focus::track(this);
    // A long folder name gives way (elided, named in full by the tooltip) rather than widening the header.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    setFont(chipFont(font()));
    m_menu = new QMenu(this);
    m_menu->setObjectName(QStringLiteral("noteDetailFolderMenu"));
    m_menu->setToolTipsVisible(true);
    // A long list of folders scrolls in one column, as menus do elsewhere; Qt's own style would lay it out in
    // columns across the whole screen, away from the chip.
    m_menu->setStyleSheet(QStringLiteral("QMenu { menu-scrollable: 1; }"));
    setMenu(m_menu);
    setPopupMode(QToolButton::InstantPopup);
    connect(m_menu, &QMenu::aboutToShow, this, &FolderChipView::rebuildMenu);
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, qOverload<>(&QWidget::update));
    setNote(note);
}

FolderChipView::~FolderChipView()
{
    // The form belongs to the window, not to the chip, and files this chip's note: it closes with the
    // chip (another note shown, the note deleted elsewhere) rather than staying open on a chip that is gone.
    if (NewFolderInlineSheet* sheet = m_sheet.data()) {
        m_sheet = nullptr;
        sheet->close();
    }
}

Note* FolderChipView::note() const
{
    return m_note.data();
}

bool FolderChipView::showingCreate() const
{
    return !m_sheet.isNull();
}

NewFolderInlineSheet* FolderChipView::createSheet() const
{
    return m_sheet.data();
}

void FolderChipView::setNote(Note* note)
{
    disconnect(m_noteChanged);
    m_note = note;
    if (note)
        m_noteChanged = connect(note, &ManagedObject::changed, this, &FolderChipView::updateLabel);
    updateLabel();
}

void FolderChipView::updateLabel()
{
    Folder* folder = m_note ? m_note->folder() : nullptr;
    // The label shows the folder's name too: a rename (here or merged from another context) changes the
    // folder, not the note.
    if (folder != m_folder) {
        disconnect(m_folderChanged);
        m_folder = folder;
        if (folder)
            m_folderChanged = connect(folder, &ManagedObject::changed, this, &FolderChipView::updateLabel);
    }
    setText(folder ? literalLabel(folder->displayName()) : QStringLiteral("No Folder"));
    updateToolTip();
    updateGeometry();
    update();
}

int FolderChipView::textWidth() const
{
    return width() - kPaddingH * 2 - kPixels - kIconTextSpacing;
}

bool FolderChipView::isElided() const
{
    return fontMetrics().horizontalAdvance(shownLabel(text())) > textWidth();
}

void FolderChipView::updateToolTip()
{
    setToolTip(isElided() ? plainToolTip(shownLabel(text())) : QString());
}

QSize FolderChipView::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int width = kPaddingH * 2 + kPixels + kIconTextSpacing + metrics.horizontalAdvance(shownLabel(text())) + 1;
    const int height = kPaddingV * 2 + std::max(kPixels, metrics.height());
    return { width, height };
}

QSize FolderChipView::minimumSizeHint() const
{
    // Room for the first few letters and the ellipsis, so the chip still says which folder it is.
    const QFontMetrics metrics(font());
    const int shortest = metrics.horizontalAdvance(QStringLiteral("Work\u2026"));
    const QSize full = sizeHint();
    return { std::min(full.width(), kPaddingH * 2 + kPixels + kIconTextSpacing + shortest + 1), full.height() };
}

void FolderChipView::resizeEvent(QResizeEvent* event)
{
    QToolButton::resizeEvent(event);
    updateToolTip();
}

void FolderChipView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 6, 6);
    const QColor chip = palette::withOpacity(palette::border(), 0.35);
    painter.fillPath(background, chip);
    if (keyboard_focus::showsRing(this))
        keyboard_focus::paintRing(painter, rect(), 5, ThemeManager::themeAccent());

    const bool filed = m_note && m_note->folder();
    const QColor colour = palette::readableOn(filed ? ThemeManager::themeAccent() : palette::secondaryText(),
        palette::over(chip, palette::secondaryBackground()));
    const QRectF icon(kPaddingH, (height() - kPixels) / 2.0, kPixels, kPixels);
    symbols::paint(painter, filed ? QStringLiteral("folder-fill") : QStringLiteral("folder"), icon, colour);
    painter.setPen(colour);
    painter.setFont(font());
    const QRect textRect(kPaddingH + kPixels + kIconTextSpacing, 0, textWidth(), height());
    // Elided only when squeezed: measured widths and drawn widths can differ by a pixel.
    const QString name = shownLabel(text());
    const QString shown = isElided() ? fontMetrics().elidedText(name, Qt::ElideRight, textRect.width()) : name;
    // A Hebrew or Arabic name runs right to left from beside the icon (its closing mark at its left end).
    painter.setLayoutDirection(name.isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    painter.drawText(textRect, Qt::AlignVCenter | Qt::AlignLeft | Qt::AlignAbsolute | Qt::TextSingleLine, shown);
}

void FolderChipView::rebuildMenu()
{
    m_menu->clear();
    Folder* current = m_note ? m_note->folder() : nullptr;
    if (current) {
        const QString shown = menuName(*m_menu, current->displayName());
        QAction* remove = m_menu->addAction(
            literalLabel(QStringLiteral("Remove from \u201C%1\u201D").arg(shown)), this, [this] { moveTo(nullptr); });
        remove->setObjectName(QStringLiteral("folderChipRemove"));
        nameInFullWhenCut(remove, shown, current->displayName());
        m_menu->addSeparator();
    }
    const QList<Folder*> folders = m_viewContext ? Folder::fetchAllSorted(m_viewContext) : QList<Folder*>();
    if (folders.isEmpty()) {
        QAction* none = m_menu->addAction(QStringLiteral("No folders yet"));
        none->setEnabled(false);
    } else {
        for (Folder* folder : folders) {
            QPointer<Folder> target(folder);
            const QString shown = menuName(*m_menu, folder->displayName());
            QAction* entry = m_menu->addAction(literalLabel(shown), this, [this, target] {
                if (target && !target->isDeleted())
                    moveTo(target);
            });
            entry->setObjectName(QStringLiteral("folderChipFolder"));
            nameInFullWhenCut(entry, shown, folder->displayName());
            if (current && folder->objectID() == current->objectID())
                entry->setIcon(symbols::icon(QStringLiteral("checkmark"), palette::primaryText()));
        }
        m_menu->addSeparator();
    }
    QAction* create = m_menu->addAction(QStringLiteral("New Folder\u2026"), this, &FolderChipView::presentNewFolder);
    create->setObjectName(QStringLiteral("folderChipNewFolder"));
}

void FolderChipView::moveTo(Folder* folder)
{
    if (!m_note)
        return;
    m_note->setFolder(folder);
    if (m_onChange)
        m_onChange();
}

void FolderChipView::presentNewFolder()
{
    m_newFolderName.clear();
    if (m_sheet)
        m_sheet->close();
    m_sheet = new NewFolderInlineSheet(
        m_newFolderName, [this](const QString& name) { create(name); }, [this] { dismissCreate(); }, window());
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_sheet, &NewFolderInlineSheet::nameChanged, this, [this](const QString& name) { m_newFolderName = name; });
    m_sheet->setWindowModality(Qt::WindowModal);
    m_sheet->open();
}

void FolderChipView::create(const QString& name)
{
    if (m_viewContext && m_note) {
        Folder* folder = Folder::getOrCreate(name, m_viewContext);
        m_note->setFolder(folder);
        if (m_onChange)
            m_onChange();
    }
    if (auto* sheet = m_sheet.data()) {
        m_sheet = nullptr;
        sheet->accept();
    }
}

void FolderChipView::dismissCreate()
{
    // The sheet closes itself after its cancel action.
    m_sheet = nullptr;
}

} // namespace pendra
