#include "ui/transcript/DescriptionTabView.h"

#include "store/Note.h"
#include "ui/common/CentredWrappingLabel.h"
#include "ui/common/ColumnScrollArea.h"
#include "ui/common/Palette.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/WrappedPlainText.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace pendra {

namespace {
    class QuoteGlyph : public QWidget {
    public:
        explicit QuoteGlyph(QWidget* parent)
            : QWidget(parent)
        {
            setFixedSize(48, 48);
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            symbols::paint(painter, QStringLiteral("text-quote"), QRectF(rect()),
                palette::withOpacity(palette::secondaryText(), 0.3));
        }
    };

    // The description's text, on the tab's background: the tab gives it the height of all of its text.
    class DescriptionText : public WrappedPlainText {
    public:
        explicit DescriptionText(QWidget* parent)
            : WrappedPlainText(parent)
        {
            // A host that scrolls the text (the note screen) follows the caret the keys move, once the
            // move has been laid out.
            connect(this, &QTextEdit::cursorPositionChanged, this,
                [this] { QTimer::singleShot(0, this, [this] { revealCursor(); }); });
        }

        QSize minimumSizeHint() const override { return { 0, 0 }; }

    protected:
        // Page Down and Page Up move the caret by the height of text the screen shows. The text never scrolls
        // itself (it is as tall as all its lines), so measured by its own height a page took the caret to the
        // last or the first line at once.
        void keyPressEvent(QKeyEvent* event) override
        {
            const bool select
                = event->matches(QKeySequence::SelectNextPage) || event->matches(QKeySequence::SelectPreviousPage);
            const bool next
                = event->matches(QKeySequence::MoveToNextPage) || event->matches(QKeySequence::SelectNextPage);
            const bool previous
                = event->matches(QKeySequence::MoveToPreviousPage) || event->matches(QKeySequence::SelectPreviousPage);
            const int page = shownHeight();
            if ((!next && !previous) || page <= 0) {
                WrappedPlainText::keyPressEvent(event);
                return;
            }
            QTextCursor cursor = textCursor();
            const int from = cursorRect(cursor).top();
            while (std::abs(cursorRect(cursor).top() - from) < page
                && cursor.movePosition(next ? QTextCursor::Down : QTextCursor::Up,
                    select ? QTextCursor::KeepAnchor : QTextCursor::MoveAnchor)) { }
            setTextCursor(cursor);
            event->accept();
        }

    private:
        // The height of text on screen: the least of the views of the scroll areas around it.
        int shownHeight() const
        {
            int shown = 0;
            for (QScrollArea* area : scrollAreasAround(this)) {
                const int height = area->viewport()->height();
                shown = shown == 0 ? height : std::min(shown, height);
            }
            return shown;
        }

        void revealCursor()
        {
            if (!hasFocus())
                return;
            const QRect caret = cursorRect();
            // Every scroll area around it: the tab's own, which has nothing to scroll, and the host's.
            for (QScrollArea* area : scrollAreasAround(this)) {
                const QPoint centre = viewport()->mapTo(area->widget(), caret.center());
                area->ensureVisible(centre.x(), centre.y(), 0, caret.height());
            }
        }
    };
} // namespace

DescriptionTabView::DescriptionTabView(Note* note, QWidget* parent)
    : QWidget(parent)
    , m_note(note)
{
    setObjectName(QStringLiteral("descriptionTabView"));
    setMinimumHeight(kMinimumHeight);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);

    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("descriptionTabScroll"));
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->setMinimumHeight(kMinimumHeight);
    // No Tab stop of its own, where the focus would show nowhere: Tab goes to the text.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->viewport()->setAutoFillBackground(false);
    auto* page = new QWidget(m_scroll);
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    m_text = new DescriptionText(page);
    m_text->setObjectName(QStringLiteral("descriptionTabText"));
    QFont body = QApplication::font();
    body.setPixelSize(13);
    m_text->setFont(body);
    pageLayout->addWidget(m_text);
    pageLayout->addStretch(1);
    m_scroll->setWidget(page);
    // The scroll area makes its widget fill itself; the text stands on the tab's own background.
    page->setAutoFillBackground(false);
    column->addWidget(m_scroll, 1);

    m_empty = new QWidget(this);
    m_empty->setObjectName(QStringLiteral("descriptionTabEmpty"));
    auto* emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setContentsMargins(16, 16, 16, 16);
    emptyLayout->setSpacing(16);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(new QuoteGlyph(m_empty), 0, Qt::AlignHCenter);
    m_emptyTitle = new QLabel(QStringLiteral("No description available"), m_empty);
    m_emptyTitle->setObjectName(QStringLiteral("descriptionTabEmptyTitle"));
    m_emptyTitle->setTextFormat(Qt::PlainText);
    QFont headline = body;
    headline.setWeight(QFont::DemiBold);
    m_emptyTitle->setFont(headline);
    emptyLayout->addWidget(m_emptyTitle, 0, Qt::AlignHCenter);
    m_emptyDetail = new CentredWrappingLabel(QStringLiteral("This video doesn't have a description."), m_empty);
    m_emptyDetail->setObjectName(QStringLiteral("descriptionTabEmptyDetail"));
    m_emptyDetail->setTextFormat(Qt::PlainText);
    m_emptyDetail->setWordWrap(true);
    m_emptyDetail->setAlignment(Qt::AlignCenter);
    m_emptyDetail->setMaximumWidth(400);
    m_emptyDetail->setFont(body);
    emptyLayout->addWidget(m_emptyDetail, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    column->addWidget(m_empty, 1);

    if (m_note)
        connect(m_note, &ManagedObject::changed, this, &DescriptionTabView::refresh);
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &DescriptionTabView::applyTheme);
    applyTheme();
    refresh();
}

int DescriptionTabView::heightForWidth(int width) const
{
    if (!m_scroll->isVisibleTo(this))
        return kMinimumHeight;
    const int textWidth = std::max(1, width - 2 * kPadding);
    return std::max(kMinimumHeight, m_text->heightForWidth(textWidth) + 2 * kPadding);
}

QSize DescriptionTabView::sizeHint() const
{
    const QSize base = QWidget::sizeHint();
    return { base.width(), heightForWidth(width() > 0 ? width() : base.width()) };
}

bool DescriptionTabView::hasDescriptionText() const
{
    return m_note && !m_note->sourceDescription().value_or(QString()).trimmed().isEmpty();
}

void DescriptionTabView::refresh()
{
    const bool has = hasDescriptionText();
    static_cast<DescriptionText*>(m_text)->setText(has ? m_note->sourceDescription().value_or(QString()) : QString());
    m_scroll->setVisible(has);
    m_empty->setVisible(!has);
    updateGeometry();
}

void DescriptionTabView::applyTheme()
{
    QColor selection = ThemeManager::themeAccent();
    selection.setAlphaF(0.3f);
    const QColor selectedText
        = palette::readableOn(palette::primaryText(), palette::over(selection, palette::secondaryBackground()));
    // A style sheet of the view's own, which wins over any a host sets for its labels. The selection's colours
    // are set here too: a host setting its own style sheet gives the text back the palette it first had, and the
    // selection turned the desktop's solid blue with white text whatever the theme.
    setStyleSheet(QStringLiteral("#descriptionTabText { color: %1; selection-background-color: %4;"
                                 " selection-color: %5; } #descriptionTabEmptyTitle { color: %2; }"
                                 " #descriptionTabEmptyDetail { color: %3; }")
                      .arg(palette::css(palette::primaryText()),
                          palette::css(palette::readableOn(palette::withOpacity(palette::secondaryText(), 0.7))),
                          palette::css(palette::readableOn(palette::withOpacity(palette::secondaryText(), 0.5))),
                          palette::css(selection), palette::css(selectedText)));
    QPalette p = m_text->palette();
    // The text stands on the tab's background, as a label's does.
    p.setColor(QPalette::Base, Qt::transparent);
    m_text->setPalette(p);
    update();
}

} // namespace pendra
