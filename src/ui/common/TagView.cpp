#include "ui/common/TagView.h"

#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/NamingToolTip.h"
#include "ui/common/Palette.h"
#include "ui/common/PlainToolTip.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace pendra {

namespace {

    constexpr int kCaptionPixels = 11;

    // The remove glyph, drawn in the secondary text colour of the moment; no bezel of its own.
    class RemoveTagButton : public QAbstractButton {
    public:
        explicit RemoveTagButton(QWidget* parent)
            : QAbstractButton(parent)
        {
            setObjectName(QStringLiteral("tagChipRemoveButton"));
            setNamingToolTip(this, QStringLiteral("Remove tag"));
            setFocusPolicy(Qt::TabFocus);
            keyboard_focus::track(this);
            // Set on the widget itself, so the pointer changes on entry and back on exit.
            setCursor(Qt::PointingHandCursor);
        }

        QSize sizeHint() const override { return { kCaptionPixels + 2, kCaptionPixels + 2 }; }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF glyph(1, (height() - kCaptionPixels) / 2.0, kCaptionPixels, kCaptionPixels);
            symbols::paint(painter, QStringLiteral("xmark-circle"), glyph, palette::secondaryText());
            if (keyboard_focus::showsRing(this))
                keyboard_focus::paintRing(painter, rect(), height() / 2.0 - 1, ThemeManager::themeAccent());
        }
    };

    // The name on its capsule; a name longer than the room it is given ends in an ellipsis.
    class CapsuleLabel : public QLabel {
    public:
        using QLabel::QLabel;

        bool isElided() const { return fontMetrics().horizontalAdvance(text()) > contentsRect().width(); }

        QSize minimumSizeHint() const override
        {
            // Room for the first few letters and the ellipsis, so the chip still says which tag it is.
            const QSize full = sizeHint();
            const QMargins margins = contentsMargins();
            const int shortest
                = fontMetrics().horizontalAdvance(QStringLiteral("Work\u2026")) + margins.left() + margins.right();
            return { std::min(full.width(), shortest), full.height() };
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
            QPainterPath capsule;
            capsule.addRoundedRect(r, r.height() / 2, r.height() / 2);
            painter.fillPath(capsule, TagView::capsuleColor());
            const QRect room = contentsRect();
            // Elided only when squeezed: measured widths and drawn widths can differ by a pixel.
            const QString shown = isElided() ? fontMetrics().elidedText(text(), Qt::ElideRight, room.width()) : text();
            painter.setFont(font());
            painter.setPen(palette().color(QPalette::WindowText));
            // A Hebrew or Arabic name runs right to left (its closing mark, or a Latin word after it, at its left).
            painter.setLayoutDirection(text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
            painter.drawText(room, Qt::AlignVCenter | Qt::AlignLeft | Qt::AlignAbsolute | Qt::TextSingleLine, shown);
        }
    };

} // namespace

TagView::TagView(const QString& tag, bool isEditing, std::function<void()> onRemove, QWidget* parent)
    : QWidget(parent)
    , m_tag(tag)
    , m_onRemove(std::move(onRemove))
{
    setObjectName(QStringLiteral("tagChip"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);

    m_remove = new RemoveTagButton(this);
    row->addWidget(m_remove, 0, Qt::AlignVCenter);
    row->setStretchFactor(m_remove, 0);
    connect(m_remove, &QAbstractButton::clicked, this, [this] {
        if (m_onRemove)
            m_onRemove();
    });

    m_name = new CapsuleLabel(this);
    m_name->setObjectName(QStringLiteral("tagChipName"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setText(tag);
    m_name->setContentsMargins(8, 4, 8, 4);
    QFont font = m_name->font();
    font.setPixelSize(kCaptionPixels);
    m_name->setFont(font);
    row->addWidget(m_name, 0, Qt::AlignVCenter);
    // Never wider than the whole name, but a row narrower than it gets a chip that cuts it short.
    setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);

    setEditing(isEditing);
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &TagView::applyTheme);
    applyTheme();
}

void TagView::setEditing(bool editing)
{
    m_isEditing = editing;
    m_remove->setVisible(editing);
    layout()->setContentsMargins(editing ? 2 : 0, 0, 0, 0);
}

QColor TagView::capsuleColor()
{
    return palette::withOpacity(palette::border(), 0.3);
}

void TagView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The name cut short names itself in full.
    setToolTip(static_cast<CapsuleLabel*>(m_name)->isElided() ? plainToolTip(m_tag) : QString());
}

void TagView::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::PaletteChange)
        applyTheme();
    QWidget::changeEvent(event);
}

void TagView::applyTheme()
{
    QPalette colours = m_name->palette();
    colours.setColor(QPalette::WindowText, palette::primaryText());
    m_name->setPalette(colours);
    update();
    m_remove->update();
    m_name->update();
}

} // namespace pendra
