#include "ui/summary/RecordingStopTemplateSheet.h"

#include "ui/common/ColumnScrollArea.h"
#include "ui/common/FocusWithin.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/NamingToolTip.h"
#include "ui/common/OneLineValidator.h"
#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"

#include <QAbstractButton>
#include <QAccessibleWidget>
#include <QApplication>
#include <QEnterEvent>
#include <QFrame>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMap>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextLayout>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace pendra {

namespace {

    constexpr int kSheetWidth = 430;
    constexpr int kSheetClosedHeight = 390;
    constexpr int kSheetOpenHeight = 520;

    QColor windowBackground()
    {
        return palette::background();
    }

    QLabel* plainLabel(const QString& text, const QFont& font, QWidget* parent)
    {
        auto* label = new QLabel(text, parent);
        label->setTextFormat(Qt::PlainText);
        label->setFont(font);
        return label;
    }

    void setTextColour(QLabel* label, const QColor& colour)
    {
        QPalette p = label->palette();
        p.setColor(QPalette::WindowText, colour);
        label->setPalette(p);
    }

    QFrame* divider(QWidget* parent)
    {
        auto* line = new QFrame(parent);
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        // The appearance can change while the sheet is open (the desktop switching in System mode).
        const auto colour = [line] {
            QPalette p = line->palette();
            p.setColor(QPalette::Window, palette::border());
            line->setPalette(p);
        };
        QObject::connect(&ThemeManager::shared(), &ThemeManager::themeChanged, line, colour);
        colour();
        return line;
    }

    // A clickable painted area: the footer buttons, the library toggle and the close button.
    class PaintedButton : public QAbstractButton {
    public:
        using Paint = std::function<void(QPainter&, const QRect&, bool hovered, bool down)>;
        PaintedButton(const QString& name, QSize size, Paint paint, QWidget* parent)
            : QAbstractButton(parent)
            , m_size(size)
            , m_paint(std::move(paint))
        {
            setObjectName(name);
            setFocusPolicy(Qt::NoFocus);
            setCursor(Qt::PointingHandCursor);
            setAttribute(Qt::WA_Hover);
        }
        QSize sizeHint() const override { return m_size; }
        void setPaint(Paint paint)
        {
            m_paint = std::move(paint);
            update();
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            m_paint(painter, rect(), underMouse(), isDown());
        }

    private:
        QSize m_size;
        Paint m_paint;
    };

} // namespace

// One template: the selection mark, the title (with the recommended sparkle), and two lines of
// description, on a tint that shows selection (accent) or hover (grey).
class TemplateRow : public QWidget {
public:
    TemplateRow(RecordingStopTemplateSheet* sheet, const QString& key, const QString& title, const QString& description,
        bool recommended, QWidget* parent)
        : QWidget(parent)
        , m_sheet(sheet)
        , m_key(key)
        , m_title(onOneLine(title))
        , m_description(onOneLine(description))
        , m_recommended(recommended)
    {
        setObjectName(QStringLiteral("templateRow"));
        setProperty("templateKey", key);
        setAccessibleName(m_title);
        setAccessibleDescription(m_description);
        setCursor(Qt::PointingHandCursor);
        setAttribute(Qt::WA_Hover);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Tab reaches every template and Space chooses it; Return, as anywhere on the sheet, generates.
        setFocusPolicy(Qt::StrongFocus);
    }

    QSize sizeHint() const override
    {
        const QFontMetrics title(titleFont());
        const QFontMetrics caption(pixelFont(11));
        const int lines = descriptionLines(std::max(100, width() > 0 ? width() : 360));
        return { 300, 8 + title.height() + 2 + lines * caption.lineSpacing() + 8 };
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        const QFontMetrics title(titleFont());
        const QFontMetrics caption(pixelFont(11));
        return 8 + title.height() + 2 + descriptionLines(w) * caption.lineSpacing() + 8;
    }
    bool showsFocusRing() const { return m_focusRing && hasFocus(); }
    bool isChosen() const { return m_sheet && m_sheet->selectedTemplateKey() == m_key; }

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        if (event->button() == Qt::LeftButton && m_sheet)
            m_sheet->selectTemplate(m_key);
    }
    void keyPressEvent(QKeyEvent* event) override
    {
        if ((event->key() == Qt::Key_Space || event->key() == Qt::Key_Select) && m_sheet) {
            m_sheet->selectTemplate(m_key);
            return;
        }
        QWidget::keyPressEvent(event);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        // The ring is for keyboard users; a click shows its choice by the selection tint.
        m_focusRing = event->reason() != Qt::MouseFocusReason;
        update();
        QWidget::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        m_focusRing = false;
        update();
        QWidget::focusOutEvent(event);
    }
    void enterEvent(QEnterEvent*) override
    {
        if (m_sheet)
            m_sheet->setHoveredTemplateKey(m_key);
    }
    void leaveEvent(QEvent*) override
    {
        if (m_sheet && m_sheet->hoveredTemplateKey() == m_key)
            m_sheet->setHoveredTemplateKey(std::nullopt);
    }
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool selected = m_sheet && m_sheet->selectedTemplateKey() == m_key;
        const bool hovered = m_sheet && m_sheet->hoveredTemplateKey() == m_key;
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        // What the row's marks and texts stand on: the sheet, the Auto row's standing tint, this row's own.
        QColor behind = windowBackground();
        if (m_recommended)
            behind = palette::over(palette::withOpacity(ThemeManager::themeAccent(), 0.08), behind);
        if (selected || hovered) {
            const QColor tint = selected ? palette::withOpacity(ThemeManager::themeAccent(), 0.1)
                                         : palette::withOpacity(QColor(128, 128, 128), 0.1);
            painter.fillPath(shape, tint);
            behind = palette::over(tint, behind);
        }
        if (m_focusRing && hasFocus()) {
            QPainterPath ring;
            ring.addRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
            painter.strokePath(ring, QPen(ThemeManager::themeAccent(), 2));
        }

        const QRect content = rect().adjusted(12, 8, -12, -8);
        symbols::paint(painter, selected ? QStringLiteral("checkmark-circle-fill") : QStringLiteral("circle"),
            QRectF(content.left() + 1, content.center().y() - 9, 18, 18),
            palette::readableOn(selected ? ThemeManager::themeAccent() : palette::secondaryText(), behind));
        const int textLeft = content.left() + 20 + 10;
        const int textWidth = content.right() - textLeft;
        const QFont tf = titleFont();
        const QFontMetrics title(tf);
        const QFont cf = pixelFont(11);
        const QFontMetrics caption(cf);
        const int lines = descriptionLines(width());
        const int block = title.height() + 2 + lines * caption.lineSpacing();
        int y = content.top() + (content.height() - block) / 2;
        painter.setFont(tf);
        painter.setPen(palette::readableOn(palette::primaryText(), behind));
        const QString shownTitle = title.elidedText(m_title, Qt::ElideRight, textWidth - (m_recommended ? 18 : 0));
        painter.drawText(QRect(textLeft, y, textWidth, title.height()), Qt::AlignLeft | Qt::AlignVCenter, shownTitle);
        if (m_recommended) {
            const int x = textLeft + title.horizontalAdvance(shownTitle) + 6;
            symbols::paint(painter, QStringLiteral("sparkles"), QRectF(x, y + (title.height() - 12) / 2.0, 12, 12),
                palette::accentOn(behind));
        }
        y += title.height() + 2;
        painter.setFont(cf);
        painter.setPen(palette::readableOn(palette::secondaryText(), behind));
        QTextLayout layout(m_description, cf);
        layout.setTextOption(descriptionOption());
        layout.beginLayout();
        int drawn = 0;
        for (QTextLine line = layout.createLine(); line.isValid() && drawn < 2; line = layout.createLine(), ++drawn) {
            line.setLineWidth(textWidth);
            line.setPosition(QPointF(0, drawn * caption.lineSpacing()));
            if (drawn == 1 && line.textStart() + line.textLength() < m_description.size()) {
                // The second line ends the description: the rest gives way to an ellipsis.
                const QString rest = m_description.mid(line.textStart());
                painter.drawText(QPointF(textLeft, y + drawn * caption.lineSpacing() + caption.ascent()),
                    caption.elidedText(rest, Qt::ElideRight, textWidth));
                break;
            }
            painter.drawText(QPointF(textLeft, y + drawn * caption.lineSpacing() + caption.ascent()),
                m_description.mid(line.textStart(), line.textLength()).trimmed());
        }
        layout.endLayout();
    }

private:
    QFont titleFont() const { return pixelFont(13, m_recommended ? QFont::DemiBold : QFont::Medium); }
    // A word longer than the line (a link, a run of letters) breaks where the line ends: at word boundaries
    // only, it ran on past the row's edge and was cut there without an ellipsis.
    static QTextOption descriptionOption()
    {
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        return option;
    }
    int descriptionLines(int rowWidth) const
    {
        if (m_description.isEmpty())
            return 0;
        const int textWidth = std::max(40, rowWidth - 24 - 30);
        QTextLayout layout(m_description, pixelFont(11));
        layout.setTextOption(descriptionOption());
        layout.beginLayout();
        int lines = 0;
        for (QTextLine line = layout.createLine(); line.isValid() && lines < 2; line = layout.createLine(), ++lines)
            line.setLineWidth(textWidth);
        layout.endLayout();
        return std::max(1, lines);
    }

    QPointer<RecordingStopTemplateSheet> m_sheet;
    QString m_key;
    QString m_title;
    QString m_description;
    bool m_recommended;
    bool m_focusRing = false;
};

namespace {

    // A screen reader hears each template as one of a set of choices, and which one is chosen: a plain widget
    // says neither, and the choice shows only in the row's tint.
    class TemplateRowAccessible : public QAccessibleWidget {
    public:
        explicit TemplateRowAccessible(TemplateRow* row)
            : QAccessibleWidget(row, QAccessible::RadioButton)
        {
        }
        QAccessible::State state() const override
        {
            QAccessible::State state = QAccessibleWidget::state();
            state.checkable = true;
            state.checked = static_cast<TemplateRow*>(widget())->isChosen();
            return state;
        }
    };

    QAccessibleInterface* templateRowFactory(const QString&, QObject* object)
    {
        auto* row = dynamic_cast<TemplateRow*>(object);
        return row ? new TemplateRowAccessible(row) : nullptr;
    }

} // namespace

// The card behind the panel in the full-screen variant.
class TemplateCard : public QWidget {
public:
    TemplateCard(bool fullScreen, QWidget* parent)
        : QWidget(parent)
        , m_fullScreen(fullScreen)
    {
        setObjectName(QStringLiteral("templateSheetCard"));
        if (fullScreen) {
            auto* shadow = new QGraphicsDropShadowEffect(this);
            shadow->setBlurRadius(52);
            shadow->setOffset(0, 14);
            shadow->setColor(QColor(0, 0, 0, int(0.15 * 255)));
            setGraphicsEffect(shadow);
        }
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!m_fullScreen) {
            painter.fillRect(rect(), windowBackground());
            return;
        }
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 20, 20);
        painter.fillPath(shape, palette::withOpacity(windowBackground(), 0.95));
        painter.setPen(QPen(palette::withOpacity(palette::primaryText(), 0.08), 1));
        painter.drawPath(shape);
    }

private:
    bool m_fullScreen;
};

RecordingStopTemplateSheet::RecordingStopTemplateSheet(
    const QList<Template>& templates, bool isFullScreen, QWidget* parent)
    : QWidget(parent)
    , m_templates(templates)
    , m_isFullScreen(isFullScreen)
{
    setObjectName(QStringLiteral("recordingStopTemplateSheet"));
    setFocusPolicy(Qt::StrongFocus);
    static const bool installed = [] {
        QAccessible::installFactory(templateRowFactory);
        return true;
    }();
    Q_UNUSED(installed);
    m_card = new TemplateCard(isFullScreen, this);
    auto* panel = new QVBoxLayout(m_card);
    panel->setContentsMargins(0, 0, 0, 0);
    panel->setSpacing(0);

    auto* header = new QWidget(m_card);
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(16, 20, isFullScreen ? 48 : 16, 16);
    headerLayout->setSpacing(8);
    auto* heading = plainLabel(QStringLiteral("Select Summary Template"), pixelFont(17, QFont::DemiBold), header);
    heading->setObjectName(QStringLiteral("templateSheetHeading"));
    // A narrow pane leaves the heading less room than it needs: it wraps rather than losing its end.
    heading->setWordWrap(true);
    headerLayout->addWidget(heading);
    auto* explanation = plainLabel(
        QStringLiteral("Auto is recommended. Open the template library only when you need a specific format."),
        pixelFont(12), header);
    explanation->setWordWrap(true);
    headerLayout->addWidget(explanation);
    panel->addWidget(header);
    panel->addWidget(divider(m_card));

    m_sectionHost = new QWidget(m_card);
    auto* hostLayout = new QVBoxLayout(m_sectionHost);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    // Tab goes from template to template; the area around them is no stop of its own.
    m_scroll = makeColumnScrollArea(m_sectionHost);
    m_scroll->setMaximumHeight(isFullScreen ? 320 : 300);
    hostLayout->addWidget(m_scroll);
    panel->addWidget(m_sectionHost, 1);
    panel->addWidget(divider(m_card));

    auto* footer = new QWidget(m_card);
    auto* footerLayout = new QVBoxLayout(footer);
    footerLayout->setContentsMargins(16, isFullScreen ? 16 : 14, 16, isFullScreen ? 24 : 16);
    footerLayout->setSpacing(10);
    m_primaryButton = new PaintedButton(QStringLiteral("templateGenerateButton"), QSize(320, 42), {}, footer);
    m_laterButton = new PaintedButton(
        QStringLiteral("templateGenerateLaterButton"), QSize(320, 42),
        [](QPainter& painter, const QRect& r, bool hovered, bool down) {
            QPainterPath capsule;
            capsule.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), r.height() / 2.0, r.height() / 2.0);
            painter.fillPath(capsule,
                palette::withOpacity(palette::primaryText(),
                    down          ? 0.14
                        : hovered ? 0.11
                                  : 0.08));
            painter.setPen(QPen(palette::withOpacity(palette::primaryText(), 0.12), 1));
            painter.drawPath(capsule);
            const QFont font = pixelFont(12, QFont::Medium);
            const QString text = QStringLiteral("Generate Later");
            const int width = 13 + 8 + QFontMetrics(font).horizontalAdvance(text);
            const int left = r.center().x() - width / 2;
            symbols::paint(
                painter, QStringLiteral("clock"), QRectF(left, r.center().y() - 6.5, 13, 13), palette::primaryText());
            painter.setFont(font);
            painter.setPen(palette::primaryText());
            painter.drawText(QRect(left + 21, r.top(), width, r.height()), Qt::AlignLeft | Qt::AlignVCenter, text);
        },
        footer);
    m_laterButton->setAccessibleName(QStringLiteral("Generate Later"));
    footerLayout->addWidget(m_primaryButton, 0, Qt::AlignHCenter);
    footerLayout->addWidget(m_laterButton, 0, Qt::AlignHCenter);
    panel->addWidget(footer);

    connect(static_cast<QAbstractButton*>(m_primaryButton), &QAbstractButton::clicked, this,
        &RecordingStopTemplateSheet::generateSelected);
    connect(static_cast<QAbstractButton*>(m_laterButton), &QAbstractButton::clicked, this,
        &RecordingStopTemplateSheet::generateLater);

    if (isFullScreen) {
        auto* closeButton = new PaintedButton(
            QStringLiteral("templateSheetCloseButton"), QSize(22, 22),
            [](QPainter& painter, const QRect& r, bool hovered, bool) {
                symbols::paint(painter, QStringLiteral("xmark-circle-fill"), QRectF(r).adjusted(2, 2, -2, -2),
                    palette::withOpacity(palette::secondaryText(), hovered ? 1.0 : 0.7));
            },
            m_card);
        setNamingToolTip(closeButton, QStringLiteral("Close"));
        connect(closeButton, &QAbstractButton::clicked, this, &RecordingStopTemplateSheet::close);
        closeButton->raise();
    }

    const auto applyTheme = [this, heading, explanation] {
        setTextColour(heading, palette::primaryText());
        setTextColour(explanation, palette::secondaryText());
        rebuildTemplateSection();
        update();
    };
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, applyTheme);
    applyTheme();
    refreshButtons();
    if (!isFullScreen)
        setFixedSize(kSheetWidth, kSheetClosedHeight);
    m_resize = new QVariantAnimation(this);
    m_resize->setDuration(160);
    m_resize->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_resize, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        if (m_isFullScreen) {
            m_slidingHeight = value.toInt();
            placeCard();
        } else {
            setFixedSize(kSheetWidth, value.toInt());
        }
    });
    connect(m_resize, &QVariantAnimation::finished, this, [this] {
        m_slidingHeight.reset();
        placeCard();
    });
}

RecordingStopTemplateSheet::~RecordingStopTemplateSheet() = default;

int RecordingStopTemplateSheet::libraryTemplateCount() const
{
    return int(
        std::count_if(m_templates.cbegin(), m_templates.cend(), [](const Template& t) { return t.key != kAutoKey; }));
}

QList<Template> RecordingStopTemplateSheet::uncategorizedTemplates() const
{
    QList<Template> out;
    for (const Template& t : m_templates) {
        if (t.key != kAutoKey && (!t.category || t.category->isEmpty()))
            out.append(t);
    }
    return out;
}

QList<QPair<QString, QList<Template>>> RecordingStopTemplateSheet::templatesByCategory() const
{
    QMap<QString, QList<Template>> groups; // QString's operator< compares code units, case-sensitively
    for (const Template& t : m_templates) {
        if (t.key != kAutoKey && t.category && !t.category->isEmpty())
            groups[*t.category].append(t);
    }
    QList<QPair<QString, QList<Template>>> out;
    for (auto it = groups.cbegin(); it != groups.cend(); ++it)
        out.append({ it.key(), it.value() });
    return out;
}

QString RecordingStopTemplateSheet::selectedTemplateTitle() const
{
    if (m_selectedTemplateKey == kAutoKey)
        return kAutoTitle;
    for (const Template& t : m_templates) {
        if (t.key == m_selectedTemplateKey)
            return t.title;
    }
    return kAutoTitle;
}

QString RecordingStopTemplateSheet::generateButtonTitle() const
{
    if (m_selectedTemplateKey == kAutoKey)
        return QStringLiteral("Generate Summary");
    return QStringLiteral("Generate with ") + onOneLine(selectedTemplateTitle());
}

QString RecordingStopTemplateSheet::libraryToggleTitle() const
{
    if (m_showAllTemplates)
        return QStringLiteral("Hide Template Library");
    return QStringLiteral("Show %1 More Templates").arg(libraryTemplateCount());
}

QString RecordingStopTemplateSheet::categoryHeader(const QString& category)
{
    QString spaced = category;
    spaced.replace(u'-', u' ').replace(u'_', u' ');
    QString out;
    out.reserve(spaced.size());
    bool wordStart = true;
    for (const QChar c : std::as_const(spaced)) {
        if (c.isSpace()) {
            out += c;
            wordStart = true;
        } else {
            out += wordStart ? c.toUpper() : c.toLower();
            wordStart = false;
        }
    }
    return out;
}

QSize RecordingStopTemplateSheet::cardLimit(const QSize& area) const
{
    const int width = std::min(area.width() - 40, 760);
    int height = std::min(area.height() - 40, m_showAllTemplates ? 620 : 390);
    // In a narrow pane the closed card's texts wrap onto more lines than 390 points hold: it grows to show
    // them rather than cutting off its tip, as far as the pane allows.
    if (m_isFullScreen && !m_showAllTemplates && width > 0)
        height = std::max(height, std::min(area.height() - 40, cardHeight(width)));
    return { width, height };
}

int RecordingStopTemplateSheet::cardHeight(int width) const
{
    if (!m_showAllTemplates && m_section && width > 0) {
        // The closed section shows whole: its wrapped rows and tip take the height they need at this width.
        const int section = m_section->heightForWidth(width);
        if (section > 0 && section != m_scroll->minimumHeight())
            m_scroll->setMinimumHeight(section);
    }
    return m_card->hasHeightForWidth() ? m_card->heightForWidth(width) : m_card->sizeHint().height();
}

void RecordingStopTemplateSheet::selectTemplate(const QString& key)
{
    if (key == m_selectedTemplateKey)
        return;
    m_selectedTemplateKey = key;
    refreshButtons();
    for (QWidget* row : findChildren<QWidget*>(QStringLiteral("templateRow"))) {
        row->update();
        // Told, so that a screen reader says the new choice.
        if (QAccessible::isActive()) {
            QAccessible::State changed;
            changed.checked = true;
            QAccessibleStateChangeEvent event(row, changed);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void RecordingStopTemplateSheet::setTemplates(const QList<Template>& templates)
{
    m_templates = templates;
    const auto listed = [this](const QString& key) {
        return key == kAutoKey
            || std::any_of(m_templates.cbegin(), m_templates.cend(), [&](const Template& t) { return t.key == key; });
    };
    if (!listed(m_selectedTemplateKey))
        m_selectedTemplateKey = kAutoKey;
    if (m_hoveredTemplateKey && !listed(*m_hoveredTemplateKey))
        m_hoveredTemplateKey.reset();
    if (libraryTemplateCount() == 0)
        m_showAllTemplates = false;
    rebuildTemplateSection();
    refreshButtons();
}

void RecordingStopTemplateSheet::setHoveredTemplateKey(const std::optional<QString>& key)
{
    if (key == m_hoveredTemplateKey)
        return;
    m_hoveredTemplateKey = key;
    for (QWidget* row : findChildren<QWidget*>(QStringLiteral("templateRow")))
        row->update();
}

void RecordingStopTemplateSheet::generateSelected()
{
    if (m_finished)
        return;
    m_finished = true;
    const QString key = m_selectedTemplateKey;
    emit generateWithTemplateRequested(key);
    emit dismissed();
}

void RecordingStopTemplateSheet::generateLater()
{
    if (m_finished)
        return;
    m_finished = true;
    emit generateLaterRequested();
    emit dismissed();
}

void RecordingStopTemplateSheet::close()
{
    if (m_finished)
        return;
    m_finished = true;
    emit dismissed();
}

void RecordingStopTemplateSheet::toggleTemplateLibrary()
{
    // The sheet's height (or the card's height limit) eases to its new value over 0.16 s.
    const int from = m_isFullScreen ? m_card->height() : height();
    m_showAllTemplates = !m_showAllTemplates;
    rebuildTemplateSection();
    m_resize->stop();
    if (m_isFullScreen) {
        m_slidingHeight = from;
        m_resize->setStartValue(from);
        const QSize limit = cardLimit(size());
        m_resize->setEndValue(std::min(limit.height(), cardHeight(limit.width())));
    } else {
        m_resize->setStartValue(from);
        m_resize->setEndValue(m_showAllTemplates ? kSheetOpenHeight : kSheetClosedHeight);
    }
    placeCard();
    m_resize->start();
}

bool RecordingStopTemplateSheet::isResizing() const
{
    return m_resize->state() == QAbstractAnimation::Running;
}

void RecordingStopTemplateSheet::refreshButtons()
{
    auto* primary = static_cast<PaintedButton*>(m_primaryButton);
    const QString title = generateButtonTitle();
    primary->setAccessibleName(title);
    primary->setPaint([title](QPainter& painter, const QRect& r, bool hovered, bool down) {
        QPainterPath capsule;
        capsule.addRoundedRect(QRectF(r), r.height() / 2.0, r.height() / 2.0);
        QColor fill = ThemeManager::themeAccent();
        if (down)
            fill = fill.darker(115);
        else if (hovered)
            fill = fill.lighter(108);
        painter.fillPath(capsule, fill);
        const QFont font = pixelFont(14, QFont::DemiBold);
        const QFontMetrics metrics(font);
        const QString shown = metrics.elidedText(title, Qt::ElideRight, r.width() - 14 - 8 - 32);
        const int width = 14 + 8 + metrics.horizontalAdvance(shown);
        const int left = r.center().x() - width / 2;
        const QColor ink = palette::textOn(fill);
        symbols::paint(painter, QStringLiteral("sparkles"), QRectF(left, r.center().y() - 7, 14, 14), ink);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(QRect(left + 22, r.top(), width, r.height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    });
}

void RecordingStopTemplateSheet::rebuildTemplateSection()
{
    // The rows are few; building them anew keeps the order rules in one place. The keyboard focus
    // moves to the new row or toggle in the old one's place, else to the sheet, so Return and Escape
    // keep answering here.
    QString focusedRole;
    bool focusInside = false;
    bool focusRing = false;
    if (QWidget* focused = QApplication::focusWidget(); m_section && focused && m_section->isAncestorOf(focused)) {
        focusInside = true;
        const auto* row = dynamic_cast<const TemplateRow*>(focused);
        focusRing = keyboard_focus::showsRing(focused) || (row && row->showsFocusRing());
        focusedRole = focused->objectName() == QLatin1String("templateRow")
            ? focused->property("templateKey").toString()
            : focused->objectName();
    }
    if (m_section)
        m_section->deleteLater();
    m_section = new QWidget;
    auto* column = new QVBoxLayout(m_section);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(14);

    auto* autoBox = new QWidget(m_section);
    autoBox->setObjectName(QStringLiteral("templateAutoBox"));
    autoBox->setAttribute(Qt::WA_StyledBackground);
    autoBox->setStyleSheet(QStringLiteral("#templateAutoBox { background: %1; border-radius: 10px; }")
                               .arg(palette::css(palette::withOpacity(ThemeManager::themeAccent(), 0.08))));
    auto* autoLayout = new QVBoxLayout(autoBox);
    autoLayout->setContentsMargins(0, 0, 0, 0);
    autoLayout->addWidget(new TemplateRow(this, kAutoKey, kAutoTitle, kAutoDescription, true, autoBox));
    column->addWidget(autoBox);

    const int libraryCount = libraryTemplateCount();
    if (libraryCount > 0) {
        const bool open = m_showAllTemplates;
        const QString title = libraryToggleTitle();
        auto* toggle = new PaintedButton(
            QStringLiteral("templateLibraryToggle"), QSize(300, 36),
            [open, title](QPainter& painter, const QRect& r, bool hovered, bool) {
                const QColor accent = ThemeManager::themeAccent();
                QPainterPath shape;
                shape.addRoundedRect(QRectF(r).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
                if (hovered)
                    painter.fillPath(shape, palette::withOpacity(accent, 0.06));
                painter.setPen(QPen(palette::withOpacity(accent, 0.25), 1));
                painter.drawPath(shape);
                const QColor ink
                    = palette::accentOn(palette::over(palette::withOpacity(accent, 0.06), windowBackground()));
                symbols::paint(painter,
                    open ? QStringLiteral("chevron-up-circle-fill") : QStringLiteral("chevron-down-circle-fill"),
                    QRectF(r.left() + 12 + 3, r.center().y() - 7, 14, 14), ink);
                painter.setFont(pixelFont(12, QFont::Medium));
                painter.setPen(ink);
                painter.drawText(QRect(r.left() + 12 + 20 + 10, r.top(), r.width() - 54, r.height()),
                    Qt::AlignLeft | Qt::AlignVCenter, title);
            },
            m_section);
        toggle->setAccessibleName(title);
        toggle->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Reached with Tab and pressed with Space, so the library opens from the keyboard too.
        toggle->setFocusPolicy(Qt::TabFocus);
        keyboard_focus::ringOver(toggle, 8);
        connect(toggle, &QAbstractButton::clicked, this, &RecordingStopTemplateSheet::toggleTemplateLibrary);
        column->addWidget(toggle);
    }

    if (m_showAllTemplates && libraryCount > 0) {
        auto* library = new QWidget(m_section);
        library->setObjectName(QStringLiteral("templateLibrary"));
        library->setAttribute(Qt::WA_StyledBackground);
        library->setStyleSheet(QStringLiteral("#templateLibrary { background: %1; border-radius: 10px; }")
                                   .arg(palette::css(palette::withOpacity(palette::primaryText(), 0.03))));
        auto* libraryLayout = new QVBoxLayout(library);
        libraryLayout->setContentsMargins(12, 12, 12, 12);
        libraryLayout->setSpacing(8);
        const QList<Template> uncategorized = uncategorizedTemplates();
        for (const Template& t : uncategorized)
            libraryLayout->addWidget(new TemplateRow(this, t.key, t.title, t.description, false, library));
        bool first = true;
        for (const auto& [category, members] : templatesByCategory()) {
            if (!(first && uncategorized.isEmpty())) {
                libraryLayout->addSpacing(4);
                auto* line = divider(library);
                line->setObjectName(QStringLiteral("templateCategoryDivider"));
                libraryLayout->addWidget(line);
                libraryLayout->addSpacing(4);
            }
            first = false;
            auto* header = plainLabel(categoryHeader(category), pixelFont(11, QFont::DemiBold), library);
            header->setObjectName(QStringLiteral("templateCategoryHeader"));
            // A long name wraps: on one line it would hold the library wider than a narrow pane.
            header->setWordWrap(true);
            header->setContentsMargins(4, 4, 0, 0);
            setTextColour(header, palette::secondaryText());
            libraryLayout->addWidget(header);
            for (const Template& t : members) {
                auto* row = new TemplateRow(this, t.key, t.title, t.description, false, library);
                auto* indent = new QWidget(library);
                auto* indentLayout = new QVBoxLayout(indent);
                indentLayout->setContentsMargins(8, 0, 0, 0);
                indentLayout->addWidget(row);
                libraryLayout->addWidget(indent);
            }
        }
        column->addWidget(library);
    } else if (libraryCount > 0) {
        auto* tip = plainLabel(QStringLiteral("Tip: Auto works best for most notes. Open Template Library when you "
                                              "need a specialized format."),
            pixelFont(11), m_section);
        tip->setObjectName(QStringLiteral("templateLibraryTip"));
        tip->setWordWrap(true);
        tip->setContentsMargins(2, 0, 2, 0);
        setTextColour(tip, palette::secondaryText());
        column->addWidget(tip);
    }
    column->addStretch(1);

    // Closed, the section sits in the panel as it is; open, it scrolls within its height limit.
    m_scroll->takeWidget();
    m_scroll->setWidget(m_section);
    if (focusInside) {
        QWidget* successor = this;
        for (QWidget* w : m_section->findChildren<QWidget*>()) {
            const bool row = w->objectName() == QLatin1String("templateRow");
            if ((row && w->property("templateKey").toString() == focusedRole)
                || (!row && !focusedRole.isEmpty() && w->objectName() == focusedRole)) {
                successor = w;
                break;
            }
        }
        successor->setFocus(focusRing ? Qt::OtherFocusReason : Qt::MouseFocusReason);
    }
    // The scroll area makes its widget fill itself; the section stands on the card's own fill, and an
    // opaque one covered the card's outline at both sides.
    m_section->setAutoFillBackground(false);
    m_scroll->setVerticalScrollBarPolicy(m_showAllTemplates ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    // Rebuilt on every theme change, so the slim bar follows the theme too.
    m_scroll->verticalScrollBar()->setStyleSheet(palette::thinScrollBarStyle());
    const int natural = m_section->sizeHint().height();
    m_scroll->setMinimumHeight(m_showAllTemplates ? std::min(natural, m_scroll->maximumHeight()) : natural);
}

QSize RecordingStopTemplateSheet::sizeHint() const
{
    if (!m_isFullScreen)
        return { kSheetWidth, m_showAllTemplates ? kSheetOpenHeight : kSheetClosedHeight };
    return { 800, 600 };
}

void RecordingStopTemplateSheet::placeCard()
{
    if (!m_isFullScreen) {
        m_card->setGeometry(rect());
        return;
    }
    const QSize limit = cardLimit(size());
    const int height = m_slidingHeight ? std::min(*m_slidingHeight, std::max(0, this->height() - 40))
                                       : std::min(limit.height(), cardHeight(limit.width()));
    const int top = (this->height() - limit.height()) / 2;
    m_card->setGeometry(
        QRect((width() - limit.width()) / 2, std::max(0, top), std::max(0, limit.width()), std::max(0, height)));
    if (auto* closeButton = m_card->findChild<QWidget*>(QStringLiteral("templateSheetCloseButton")))
        closeButton->setGeometry(m_card->width() - 14 - 22, 14, 22, 22);
}

void RecordingStopTemplateSheet::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    placeCard();
}

bool RecordingStopTemplateSheet::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest)
        placeCard();
    return QWidget::event(event);
}

void RecordingStopTemplateSheet::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    placeCard();
    setFocus(Qt::OtherFocusReason);
}

bool RecordingStopTemplateSheet::focusNextPrevChild(bool next)
{
    // The sheet covers what lies behind it: Tab and Shift+Tab go round its templates and never reach a
    // hidden control, where typing would land unseen and Return and Escape would no longer answer here.
    QWidget* chosen = focusNextWithin(this, next);
    if (!chosen)
        return false;
    if (m_scroll->isAncestorOf(chosen))
        m_scroll->ensureWidgetVisible(chosen);
    return true;
}

void RecordingStopTemplateSheet::keyPressEvent(QKeyEvent* event)
{
    if (event->modifiers() == Qt::NoModifier || event->modifiers() == Qt::KeypadModifier) {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            generateSelected();
            return;
        }
        if (event->key() == Qt::Key_Escape) {
            generateLater();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

void RecordingStopTemplateSheet::paintEvent(QPaintEvent*)
{
    if (!m_isFullScreen)
        return;
    QPainter painter(this);
    QLinearGradient backdrop(rect().topLeft(), rect().bottomRight());
    backdrop.setColorAt(0, windowBackground());
    backdrop.setColorAt(1, palette::withOpacity(ThemeManager::themeAccent(), 0.06));
    painter.fillRect(rect(), windowBackground());
    painter.fillRect(rect(), backdrop);
}

} // namespace pendra
