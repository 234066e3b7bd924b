/*
 * Draws the section headers and note cards of the notes list and works out how tall each row is.
 * The height in sizeHint, the drawing in paint and the tooltip spot in processingMark all start
 * from the same title lines and spacing constants, so a change to one vertical step has to be made
 * in all three. Title lines go through a cache that is emptied when the title font changes or it
 * grows full. A swipe arrives as the view's swipeRow and swipeOffset properties, which paint uses
 * to shift the card and helpEvent to shift the pointer back.
 */
#include "ui/notes_list/NoteRowDelegate.h"

#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/Symbols.h"
#include "ui/notes_list/ListWidgets.h"
#include "ui/notes_list/NotesListModel.h"

#include <QAbstractItemView>
#include <QHelpEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolTip>

namespace pendra {

namespace {

    constexpr int kRowInset = 10; // outside the card, left and right
    constexpr int kCardPadH = 8;
    constexpr int kCardPadV = 6;
    constexpr int kRowGap = 4; // between rows
    constexpr int kLineGap = 2;
    constexpr int kBadgeGap = 4; // between the title's first line and the recording badge
    // Titles edited or deleted, and widths the list no longer has, stay in the cache; it starts again past
    // this many.
    constexpr qsizetype kTitleCacheLimit = 50000;

    int titleLayoutCount = 0;

    // The first title line's width in a row: the recording badge takes the end of it.
    int firstTitleLineWidth(const QModelIndex& index, int width)
    {
        if (!index.data(NotesListModel::IsRecordingRole).toBool())
            return width;
        // Only the badge's left edge matters, so a row one pixel high will do. With a text width
        // of 264 the row is 300 wide, the badge starts at 273, and 273 - 10 - 8 - 4 leaves 251 for
        // the first line. The floor of 40 keeps a very narrow list from passing on a zero or
        // negative width.
        const QRectF row(0, 0, width + 2 * kCardPadH + 2 * kRowInset, 1);
        return qMax(40, int(NoteRowDelegate::recordingBadge(row).left()) - kRowInset - kCardPadH - kBadgeGap);
    }

} // namespace

NoteRowDelegate::NoteRowDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

QFont NoteRowDelegate::titleFont()
{
    return pixelFont(13, QFont::DemiBold);
}
QFont NoteRowDelegate::detailFont()
{
    return pixelFont(11, QFont::Normal);
}
QFont NoteRowDelegate::headerFont()
{
    return pixelFont(13, QFont::Bold);
}

int NoteRowDelegate::headerHeight()
{
    // The 12 is the 6 above and 6 below that paint takes off the header's rectangle before
    // drawing.
    return QFontMetrics(headerFont()).height() + 12;
}

int NoteRowDelegate::textWidth(int listWidth)
{
    // Card inset and padding take 36 in all, so a list 300 wide gives its text 264; the floor of
    // 40 holds for lists narrower than 76.
    return qMax(40, listWidth - 2 * kRowInset - 2 * kCardPadH);
}

// The badge ends 12 short of the row's right edge, 2 inside the card. firstTitleLineWidth, paint
// and helpEvent take its place from here, so moving it also moves the room the title leaves and
// the tooltip's spot.
QRectF NoteRowDelegate::recordingBadge(const QRectF& row)
{
    // Set in from the row's corner, then nudged right and down onto the card's first title line.
    return { row.right() - 16 - 15 + 4, row.top() + 5 + 4, 15, 15 };
}

QRect NoteRowDelegate::clickArea(const QRect& row)
{
    return row.adjusted(0, 0, 0, -kRowGap);
}

QRectF NoteRowDelegate::swipeAction(const QRect& row, int topPadding, qreal offset)
{
    const QRectF behind = QRectF(row.adjusted(kRowInset, topPadding, -kRowInset, -kRowGap));
    // The strip grows leftwards from the card's right edge and stops at the card's width: in a row
    // 300 wide, an offset of 80 uncovers the last 80 of the card's 280, and an offset of 320
    // uncovers all 280.
    const qreal width = qMin(offset, behind.width());
    return { behind.right() - width, behind.top(), width, behind.height() };
}

QTextOption NoteRowDelegate::lineOption(const QString& text)
{
    const bool rightToLeft = text.isRightToLeft();
    // Absolute: a right-to-left option would otherwise mirror the alignment once more.
    QTextOption option((rightToLeft ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignAbsolute | Qt::AlignTop);
    option.setTextDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    return option;
}

int NoteRowDelegate::titleLayouts()
{
    return titleLayoutCount;
}

QStringList NoteRowDelegate::cachedTitleLines(const QString& title, int width, int firstLineWidth) const
{
    const QFont font = titleFont();
    // The key holds a single width, so a title whose first line is narrower goes round the cache;
    // stored under the full width, its lines would be handed back to a row without the badge.
    if (firstLineWidth != width)
        return titleLines(title, font, width, firstLineWidth);
    if (font != m_titleLinesFont || m_titleLines.size() >= kTitleCacheLimit) {
        m_titleLines.clear();
        m_titleLinesFont = font;
    }
    const std::pair<int, QString> key { width, title };
    if (const auto found = m_titleLines.constFind(key); found != m_titleLines.cend())
        return *found;
    return *m_titleLines.insert(key, titleLines(title, font, width, width));
}

QStringList NoteRowDelegate::titleLines(const QString& rawTitle, const QFont& font, int width, int firstLineWidth)
{
    ++titleLayoutCount;
    // A break inside the title (a pasted or imported one) starts its next line; left in a line's text it
    // would be drawn as a second line over the date below.
    QString title = rawTitle;
    // Has to come before the loop, which would turn the two characters of a Windows line end into
    // two breaks and so leave an empty line between.
    title.replace(QLatin1String("\r\n"), QString(QChar::LineSeparator));
    for (QChar& c : title) {
        if (c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator)
            c = QChar::LineSeparator;
    }
    QStringList lines;
    QTextLayout layout(title, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(lines.isEmpty() && firstLineWidth >= 0 ? firstLineWidth : width);
        // The second line takes everything left over, and simplified turns its breaks into spaces:
        // a title of A, B and C on three lines gives "A" and "B C". Stopping here also spares a
        // long title the rest of its layout.
        if (lines.size() == 1) {
            // The rest of the title on the second line, elided.
            lines.append(
                QFontMetrics(font).elidedText(title.mid(line.textStart()).simplified(), Qt::ElideRight, width));
            break;
        }
        lines.append(title.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    // At least one line comes back in every case, so a note without a title is still as tall as
    // one with a single line.
    if (lines.isEmpty())
        lines.append(QString());
    return lines;
}

QSize NoteRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const int width = view ? view->viewport()->width() : option.rect.width();
    if (index.data(NotesListModel::RowKindRole).toInt() == int(NotesListModel::RowKind::header))
        return { width, headerHeight() };
    const int topPadding = index.data(NotesListModel::TopPaddingRole).toInt();
    const int text = textWidth(width);
    const QStringList title
        = cachedTitleLines(index.data(Qt::DisplayRole).toString(), text, firstTitleLineWidth(index, text));
    // From top to bottom: space above the card, padding, title lines, gap, detail line, padding,
    // and the gap to the next row. Without top padding that is 18 plus the text, and a second
    // title line adds exactly one line spacing.
    const int height = topPadding + kCardPadV + int(title.size()) * QFontMetrics(titleFont()).lineSpacing() + kLineGap
        + QFontMetrics(detailFont()).height() + kCardPadV + kRowGap;
    return { width, height };
}

QRectF NoteRowDelegate::processingMark(const QRect& row, const QModelIndex& index) const
{
    const int topPadding = index.data(NotesListModel::TopPaddingRole).toInt();
    const int width = textWidth(row.width());
    const qsizetype lines
        = cachedTitleLines(index.data(Qt::DisplayRole).toString(), width, firstTitleLineWidth(index, width)).size();
    // Repeats the vertical steps of paint down to the detail line, starting from the same title
    // lines, so the mark and its tooltip move down together when a title wraps to two lines.
    const int y = row.top() + topPadding + kCardPadV + int(lines) * QFontMetrics(titleFont()).lineSpacing() + kLineGap;
    const QFontMetrics detail(detailFont());
    const int x = row.left() + kRowInset + kCardPadH
        + detail.horizontalAdvance(index.data(NotesListModel::DateTextRole).toString()) + 6;
    const int size = detail.height() - 2;
    return { qreal(x), qreal(y + 1), qreal(size), qreal(size) };
}

bool NoteRowDelegate::helpEvent(
    QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip
        || index.data(NotesListModel::RowKindRole).toInt() != int(NotesListModel::RowKind::note))
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    // A row being swiped has slid left by its offset.
    const qreal swipe
        = view && view->property("swipeRow").toInt() == index.row() ? view->property("swipeOffset").toReal() : 0.0;
    // The marks are worked out for the unshifted row, so the pointer is moved right instead: with
    // the card 30 to the left, a pointer at 200 is tested as 230.
    const QPointF at = QPointF(event->pos()) + QPointF(swipe, 0);
    if (index.data(NotesListModel::IsRecordingRole).toBool() && recordingBadge(QRectF(option.rect)).contains(at))
        QToolTip::showText(event->globalPos(), QStringLiteral("Active recording"), view);
    else if (index.data(NotesListModel::IsProcessingRole).toBool() && processingMark(option.rect, index).contains(at))
        QToolTip::showText(event->globalPos(), QStringLiteral("Processing note"), view);
    else
        QToolTip::hideText();
    return true;
}

void NoteRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    // Paired with a restore on both ways out, since the view may go on to draw other rows with
    // this painter, and font, pen and shift would carry over to them.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect rect = option.rect;
    painter->fillRect(rect, palette::secondaryBackground());

    if (index.data(NotesListModel::RowKindRole).toInt() == int(NotesListModel::RowKind::header)) {
        painter->setFont(headerFont());
        painter->setPen(palette::secondaryText());
        painter->drawText(rect.adjusted(16, 6, -8, -6), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
            index.data(NotesListModel::HeaderTitleRole).toString());
        painter->restore();
        return;
    }

    // A row being swiped slides left over its delete action.
    const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
    const qreal swipe
        = view && view->property("swipeRow").toInt() == index.row() ? view->property("swipeOffset").toReal() : 0.0;
    if (swipe > 0) {
        const int topPadding = index.data(NotesListModel::TopPaddingRole).toInt();
        const QRectF behind = QRectF(rect.adjusted(kRowInset, topPadding, -kRowInset, -kRowGap));
        QPainterPath under;
        under.addRoundedRect(behind, 8, 8);
        // The accent fills the whole card area and not just the uncovered strip; the card, drawn
        // over it afterwards, hides the rest, and its rounded right corners show accent behind
        // them.
        painter->fillPath(under, ThemeManager::themeAccent());
        const QRectF action = swipeAction(rect, topPadding, swipe);
        if (action.width() > 40) {
            const QColor ink = palette::textOnAccent();
            painter->setFont(detailFont());
            painter->setPen(ink);
            const QRectF icon(action.center().x() - 7, action.center().y() - 14, 14, 14);
            symbols::paint(*painter, QStringLiteral("trash"), icon, ink);
            painter->drawText(QRectF(action.left(), icon.bottom() + 2, action.width(), 14),
                Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine, QStringLiteral("Delete"));
        }
        // From here on everything moves with the card, the badge and the hairline included; the
        // action is already drawn and stays put.
        painter->translate(-swipe, 0);
    }

    const bool selected = index.data(NotesListModel::IsSelectedRole).toBool();
    const bool hovering = option.state.testFlag(QStyle::State_MouseOver);
    const QColor accent = ThemeManager::themeAccent();
    const int topPadding = index.data(NotesListModel::TopPaddingRole).toInt();
    const QRectF card = QRectF(rect.adjusted(kRowInset, topPadding, -kRowInset, -kRowGap));

    QPainterPath shape;
    shape.addRoundedRect(card, 8, 8);
    QColor fill = palette::secondaryBackground();
    if (swipe > 0)
        painter->fillPath(shape, palette::secondaryBackground()); // the card stays opaque over the action
    if (selected)
        fill = palette::withOpacity(accent, 0.3);
    else if (hovering)
        fill = palette::withOpacity(palette::border(), 0.1);
    painter->fillPath(shape, fill);
    // The texts stay readable on the selected row's tint, which a light accent makes bright in light and
    // dark alike.
    const QColor behind = palette::over(fill, palette::secondaryBackground());
    if (selected) {
        // The inner save and restore confine the clip to the border; left on, it would cut off the
        // hairline, which lies below the card.
        painter->save();
        painter->setClipPath(shape);
        painter->setPen(QPen(accent, 3)); // half of it falls outside the clip
        painter->drawPath(shape);
        painter->restore();
    }

    // Title, then the date, the processing mark and the preview on one line.
    const int width = textWidth(rect.width());
    const QFontMetrics titleMetrics(titleFont());
    int y = int(card.top()) + kCardPadV;
    const int x = int(card.left()) + kCardPadH;
    painter->setFont(titleFont());
    painter->setPen(palette::readableOn(palette::primaryText(), behind));
    const QString title = index.data(Qt::DisplayRole).toString();
    // Both lines of a title run in the title's direction, whichever word the second one starts with.
    const QTextOption titleOption = lineOption(title);
    const int firstLineWidth = firstTitleLineWidth(index, width);
    const QStringList lines = cachedTitleLines(title, width, firstLineWidth);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        painter->drawText(
            QRectF(x, y, i == 0 ? firstLineWidth : width, titleMetrics.lineSpacing()), lines.at(i), titleOption);
        y += titleMetrics.lineSpacing();
    }
    y += kLineGap;
    const QFontMetrics detailMetrics(detailFont());
    painter->setFont(detailFont());
    painter->setPen(palette::readableOn(palette::secondaryText(), behind));
    const QString date = index.data(NotesListModel::DateTextRole).toString();
    const int dateWidth = detailMetrics.horizontalAdvance(date);
    painter->drawText(QRect(x, y, dateWidth, detailMetrics.height()), Qt::TextSingleLine, date);
    int lineX = x + dateWidth + 6;
    if (index.data(NotesListModel::IsProcessingRole).toBool()) {
        const QRectF mark = processingMark(rect, index);
        symbols::paint(*painter, QStringLiteral("arrow-circlepath"), mark, palette::accentOn(behind));
        lineX = int(mark.right()) + 6;
    }
    const QString preview = index.data(NotesListModel::PreviewRole).toString();
    // A long date or the mark can use up the column; the preview is then left out, as its room
    // would be zero or negative.
    if (!preview.isEmpty() && lineX < x + width) {
        painter->setPen(palette::readableOn(palette::withOpacity(palette::secondaryText(), 0.8), behind));
        const int room = x + width - lineX;
        const QString shown = detailMetrics.elidedText(preview, Qt::ElideRight, room);
        painter->drawText(QRectF(lineX, y, room, detailMetrics.height()), shown, lineOption(shown));
    }

    // Hairline under every row.
    painter->setPen(QPen(palette::withOpacity(palette::secondaryText(), 0.12), 0.5));
    // bottom() names the last pixel row inside the rectangle, so a half-pixel line centred at 0.75
    // stays within the row, in the gap under the card.
    const qreal lineY = rect.bottom() + 0.75;
    painter->drawLine(QPointF(rect.left() + 20, lineY), QPointF(rect.right() - 14, lineY));

    if (index.data(NotesListModel::IsRecordingRole).toBool()) {
        const QRectF badge = recordingBadge(QRectF(rect));
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(0, 0, 0, ThemeManager::isDarkMode() ? 100 : 46));
        painter->drawEllipse(badge.translated(0, 1));
        painter->setBrush(Qt::white);
        painter->drawEllipse(badge);
        symbols::paint(
            *painter, QStringLiteral("mic"), badge.adjusted(3.5, 3.5, -3.5, -3.5), palette::accentOn(Qt::white));
        // A brush still set here would fill the ring and cover the microphone just painted.
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(palette::withOpacity(accent, 0.7), 0.8));
        painter->drawEllipse(badge);
    }
    painter->restore();
}

} // namespace pendra
