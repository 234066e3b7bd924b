/*
 * Lays out a header and three buttons as a floating card, and passes each button's click on as a
 * signal of its own; acting on the choice and closing the menu are left to whoever listens. The
 * widget is larger than the card by kShadowMargins, the room in which paintEvent draws the shadow.
 * Card, outline and divider are painted beneath the child widgets, so the layout's spacings and
 * the painted coordinates have to agree.
 */
#include "ui/new_note/NewNoteOptionsPopoverView.h"

#include "ui/common/NewNoteMenuButton.h"
#include "ui/common/NewNoteMenuOptionRow.h"
#include "ui/common/NewNotePrimaryButtonLabel.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace pendra {

namespace {
    constexpr double kCornerRadius = 16;
} // namespace

NewNoteOptionsPopoverView::NewNoteOptionsPopoverView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("newNoteOptionsMenu"));
    // Leaves the margin around the card and its rounded corners see-through, so the shadow lies
    // over whatever is behind the menu.
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedWidth(kCardWidth + kShadowMargins.left() + kShadowMargins.right());

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kShadowMargins);
    column->setSpacing(0);

    m_header = new QLabel(QStringLiteral("New Note"), this);
    m_header->setTextFormat(Qt::PlainText);
    QFont headerFont = m_header->font();
    headerFont.setPixelSize(13);
    headerFont.setWeight(QFont::DemiBold);
    m_header->setFont(headerFont);
    m_header->setContentsMargins(16, 14, 16, 12);
    column->addWidget(m_header);

    // The divider is painted (inset 12 on each side); this keeps its one pixel of room.
    column->addSpacing(1);

    // The record card keeps room around itself for its shadow; that room reaches into the rows' padding and
    // spacing, so the card is as wide as the rows below it and stands 8 px above them, as they do.
    const QMargins shadow = NewNotePrimaryButtonLabel::kShadowMargins;
    auto* rows = new QVBoxLayout;
    // With a shadow margin of 5 px, say, the layout's margin is 7 and the visible card still
    // starts at 12. The bottom stays a plain 14, because an import row ends the column, not the
    // record card.
    rows->setContentsMargins(12 - shadow.left(), 12 - shadow.top(), 12 - shadow.right(), 14);
    rows->setSpacing(0);
    m_record = new NewNoteMenuButton(new NewNotePrimaryButtonLabel(QStringLiteral("Record & Transcribe"),
                                         QStringLiteral("Capture audio and transcribe")),
        true, this);
    m_record->setObjectName(QStringLiteral("newNoteRecordAndTranscribeButton"));
    m_record->setCard(NewNotePrimaryButtonLabel::kShadowMargins, 12);
    m_youTube
        = new NewNoteMenuButton(new NewNoteMenuOptionRow(QStringLiteral("play-rectangle"),
                                    QStringLiteral("Import YouTube"), QStringLiteral("Get transcript from video")),
            false, this);
    m_youTube->setObjectName(QStringLiteral("newNoteImportYouTubeButton"));
    m_webPage = new NewNoteMenuButton(new NewNoteMenuOptionRow(QStringLiteral("globe"),
                                          QStringLiteral("Import Web Page"), QStringLiteral("Extract text from URL")),
        false, this);
    m_webPage->setObjectName(QStringLiteral("newNoteImportWebPageButton"));
    rows->addWidget(m_record);
    for (NewNoteMenuButton* button : { m_youTube, m_webPage }) {
        // The record card's bottom shadow room already counts towards the first gap: at 5 px, 3
        // are added to make 8. The second gap has no such room and gets the full 8. This works for
        // a bottom margin of up to 8 px.
        rows->addSpacing(button == m_youTube ? 8 - shadow.bottom() : 8);
        auto* row = new QHBoxLayout;
        // Gives back the sides that the column's margins gave up for the shadow, so these rows
        // line up with the visible record card.
        row->setContentsMargins(shadow.left(), 0, shadow.right(), 0);
        row->addWidget(button);
        rows->addLayout(row);
    }
    column->addLayout(rows);

    connect(m_record, &QAbstractButton::clicked, this, &NewNoteOptionsPopoverView::recordAndTranscribeChosen);
    connect(m_youTube, &QAbstractButton::clicked, this, &NewNoteOptionsPopoverView::importYouTubeChosen);
    connect(m_webPage, &QAbstractButton::clicked, this, &NewNoteOptionsPopoverView::importWebPageChosen);
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &NewNoteOptionsPopoverView::applyTheme);
    // Run once by hand, since themeChanged reports only later changes. It needs m_header to exist.
    applyTheme();
}

QRect NewNoteOptionsPopoverView::cardRect() const
{
    return rect().marginsRemoved(kShadowMargins);
}

void NewNoteOptionsPopoverView::applyTheme()
{
    // The label draws its text from its own palette, so the colour is set there; the update() is
    // for the parts this widget paints.
    QPalette p = m_header->palette();
    p.setColor(QPalette::WindowText, palette::secondaryText());
    m_header->setPalette(p);
    update();
}

void NewNoteOptionsPopoverView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // A repaint is enough here, as the painted colours are looked up in paintEvent each time.
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange)
        update();
}

void NewNoteOptionsPopoverView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Moves the path to pixel centres, so that the 1 px outline fills one row of pixels instead of
    // blurring over two.
    const QRectF card = QRectF(cardRect()).adjusted(0.5, 0.5, -0.5, -0.5);

    // A soft shadow 8 px down: widening rounded rings whose alpha fades out.
    constexpr int kShadowRadius = 12;
    // The shapes are filled, not hollow, so their alphas add up towards the card: the outermost
    // adds about 0.003, the innermost about 0.037. With the 8 px shift the shadow reaches some 20
    // px below the card but only 4 above it; smaller margins in kShadowMargins would cut it off.
    for (int i = kShadowRadius; i >= 1; --i) {
        const double spread = i;
        const double alpha = 0.2 * (1.0 - double(i) / (kShadowRadius + 1)) / 5.0;
        QPainterPath ring;
        ring.addRoundedRect(card.translated(0, 8).adjusted(-spread, -spread, spread, spread), kCornerRadius + spread,
            kCornerRadius + spread);
        painter.fillPath(ring, QColor::fromRgbF(0, 0, 0, float(alpha)));
    }

    // Drawn after the shadow, whose shapes also cover the card's own area.
    QPainterPath shape;
    shape.addRoundedRect(card, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, palette::secondaryBackground());
    // White edges vanish on the light card; there the border pair's colour draws the outline.
    const bool dark = ThemeManager::isDarkMode();
    const QColor edge = dark ? palette::withOpacity(Qt::white, 0.08) : palette::border();
    painter.setPen(QPen(edge, 1));
    painter.drawPath(shape);

    // The divider under the header.
    const int dividerY = m_header->geometry().bottom() + 1;
    // dividerY is the first row below the header, because QRect::bottom() is the last row inside
    // it. That is the pixel the layout keeps free, and it follows the header when its height
    // changes.
    const QColor divider = dark ? palette::withOpacity(Qt::white, 0.06) : palette::withOpacity(palette::border(), 0.8);
    painter.fillRect(QRect(cardRect().left() + 12, dividerY, cardRect().width() - 24, 1), divider);
}

} // namespace pendra
