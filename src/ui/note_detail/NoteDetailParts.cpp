#include "ui/note_detail/NoteDetailParts.h"

#include "audio/ProcessTapRecorder.h"
#include "store/Note.h"
#include "store/SharedPersistenceController.h"
#include "ui/chat/UrlOpener.h"
#include "ui/common/PlainToolTip.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/LiteralLabel.h"
#include "ui/common/OneLineValidator.h"
#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/ThemedTextField.h"
#include "ui/note_detail/NoteDetailPlaceholderView.h"
#include "ui/note_detail/NoteExport.h"
#include "workspace/NotesListViewModel.h"

#include <QApplication>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace pendra {

namespace {

    QColor accent()
    {
        return ThemeManager::themeAccent();
    }

    // The menus' panel colour: a control background that follows the theme.
    QColor controlBackground()
    {
        return ThemeManager::isDarkMode() ? QColor(0x2a, 0x2a, 0x2c) : QColor(Qt::white);
    }

    // A small row of the template submenu, drawn by its parent; clicking it selects its key.
    // Asks for the whole height of its rows (a plain scroll area caps its wish at some 24 lines) and
    // gives way down to a few of them; its slim bar follows the theme.
    class ChoiceScrollArea : public QScrollArea {
    public:
        explicit ChoiceScrollArea(QWidget* parent)
            : QScrollArea(parent)
        {
            setFrameShape(QFrame::NoFrame);
            setWidgetResizable(true);
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
            // Tab goes from row to row; the area around them is no stop of its own.
            setFocusPolicy(Qt::NoFocus);
            viewport()->setAutoFillBackground(false);
            verticalScrollBar()->setStyleSheet(palette::thinScrollBarStyle());
        }
        QSize sizeHint() const override
        {
            return widget() ? QSize(QScrollArea::sizeHint().width(), widget()->sizeHint().height()) : QSize();
        }
        QSize minimumSizeHint() const override
        {
            return { 0, widget() ? std::min(widget()->sizeHint().height(), 3 * kRowHeight) : 0 };
        }
        static constexpr int kRowHeight = 26;
    };

    class SubmenuRow : public QAbstractButton {
    public:
        SubmenuRow(const QString& symbol, const QString& title, const QString& line, bool checked, QWidget* parent)
            : QAbstractButton(parent)
            , m_symbol(symbol)
            , m_line(line)
            , m_checked(checked)
        {
            setText(literalLabel(title));
            setCursor(Qt::PointingHandCursor);
            setMouseTracking(true);
            keyboard_focus::track(this);
        }
        bool isMarked() const { return m_checked; }
        QSize sizeHint() const override { return { 236, m_line.isEmpty() ? ChoiceScrollArea::kRowHeight : 40 }; }

    protected:
        bool event(QEvent* event) override
        {
            // A template name cut short names itself in full.
            if (event->type() == QEvent::ToolTip) {
                showToolTipIfCut(static_cast<QHelpEvent*>(event)->globalPos(),
                    m_line.isEmpty() ? shownLabel(text()) : m_line, m_line.isEmpty() ? titleFont() : lineFont(),
                    textRoom(), this);
                return true;
            }
            return QAbstractButton::event(event);
        }
        void enterEvent(QEnterEvent*) override
        {
            m_hovered = true;
            update();
        }
        void leaveEvent(QEvent*) override
        {
            m_hovered = false;
            update();
        }
        void paintEvent(QPaintEvent*) override
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            const bool lit = m_hovered || keyboard_focus::showsRing(this);
            const QColor tint = palette::withOpacity(accent(), 0.15);
            if (lit) {
                p.setPen(Qt::NoPen);
                p.setBrush(tint);
                p.drawRoundedRect(rect(), 4, 4);
            }
            const QColor behind = lit ? palette::over(tint, controlBackground()) : controlBackground();
            const int left = 12;
            if (!m_symbol.isEmpty())
                symbols::paint(p, m_symbol, QRectF(left + 2, height() / 2.0 - 6, 12, 12), palette::accentOn(behind));
            const int room = textRoom();
            p.setPen(palette::primaryText());
            p.setFont(titleFont());
            if (m_line.isEmpty()) {
                p.drawText(QRect(kTextLeft, 0, room, height()), Qt::AlignVCenter | Qt::AlignLeft,
                    p.fontMetrics().elidedText(shownLabel(text()), Qt::ElideRight, room));
            } else {
                p.drawText(QRect(kTextLeft, 5, room, 16), Qt::AlignVCenter | Qt::AlignLeft, shownLabel(text()));
                p.setPen(palette::readableOn(palette::secondaryText(), behind));
                p.setFont(lineFont());
                p.drawText(QRect(kTextLeft, 21, room, 14), Qt::AlignVCenter | Qt::AlignLeft,
                    p.fontMetrics().elidedText(m_line, Qt::ElideRight, room));
            }
            if (m_checked)
                symbols::paint(p, QStringLiteral("checkmark"), QRectF(width() - 12 - 10, height() / 2.0 - 5, 10, 10),
                    palette::accentOn(behind));
        }

    private:
        static constexpr int kTextLeft = 12 + 16 + 8;
        static QFont titleFont() { return pixelFont(12, QFont::Medium); }
        static QFont lineFont() { return pixelFont(10); }
        int textRoom() const { return width() - 12 - (m_checked ? 18 : 0) - kTextLeft; }

        QString m_symbol;
        QString m_line;
        bool m_checked = false;
        bool m_hovered = false;
    };

    QWidget* divider(QWidget* parent, int vertical, int horizontal)
    {
        auto* holder = new QWidget(parent);
        auto* layout = new QVBoxLayout(holder);
        layout->setContentsMargins(horizontal, vertical, horizontal, vertical);
        auto* line = new QWidget(holder);
        line->setFixedHeight(1);
        line->setAutoFillBackground(true);
        QPalette pal = line->palette();
        pal.setColor(QPalette::Window, palette::withOpacity(palette::border(), 0.6));
        line->setPalette(pal);
        layout->addWidget(line);
        return holder;
    }

    // Rows added to a menu that is on screen would be shown by Qt only on a later turn, after the menu took
    // its size without them (and kept it): they are shown at once.
    void showMenuRowsNow(QLayout* layout)
    {
        for (int i = 0; i < layout->count(); ++i) {
            if (QWidget* widget = layout->itemAt(i)->widget())
                widget->show();
        }
    }

} // namespace

// MARK: CapsuleButton

CapsuleButton::CapsuleButton(Look look, const QString& symbol, const QString& text, QWidget* parent)
    : QAbstractButton(parent)
    , m_look(look)
    , m_symbol(symbol)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    // Tab reaches it and Space presses it; a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    keyboard_focus::track(this);
    m_spin = new QVariantAnimation(this);
    m_spin->setStartValue(0.0);
    m_spin->setEndValue(360.0);
    m_spin->setDuration(1000);
    m_spin->setLoopCount(-1);
    connect(m_spin, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
        m_rotation = v.toDouble();
        update();
    });
}

void CapsuleButton::setSelected(bool selected)
{
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
}

bool CapsuleButton::isTurning() const
{
    return m_spin->state() == QAbstractAnimation::Running;
}

// The ring turns only on screen: a capsule left loading on a page out of sight must not keep the app awake.
void CapsuleButton::showEvent(QShowEvent* event)
{
    QAbstractButton::showEvent(event);
    if (m_loading && m_spin->state() != QAbstractAnimation::Running) {
        m_rotation = 0;
        m_spin->start();
    }
}

void CapsuleButton::hideEvent(QHideEvent* event)
{
    QAbstractButton::hideEvent(event);
    m_spin->stop();
}

void CapsuleButton::setLoading(bool loading)
{
    if (m_loading == loading)
        return;
    m_loading = loading;
    m_rotation = 0;
    if (loading && isVisible())
        m_spin->start();
    else
        m_spin->stop();
    updateGeometry();
    update();
}

void CapsuleButton::setSymbol(const QString& symbol)
{
    m_symbol = symbol;
    update();
}

void CapsuleButton::setLabel(const QString& text)
{
    if (text == this->text())
        return;
    setText(text);
    updateGeometry();
    update();
}

QFont CapsuleButton::labelFont() const
{
    switch (m_look) {
    case Look::tab:
        return pixelFont(12, QFont::Medium);
    case Look::recordingJump:
        return pixelFont(12, QFont::DemiBold);
    case Look::filledAction:
        return pixelFont(13, QFont::DemiBold);
    }
    return pixelFont(12);
}

void CapsuleButton::setCompact(bool compact)
{
    if (m_compact == compact)
        return;
    m_compact = compact;
    updateGeometry();
    update();
}

int CapsuleButton::labelledWidth() const
{
    const QFontMetrics fm(labelFont());
    const int icon = m_symbol.isEmpty() && !m_loading ? 0 : (m_look == Look::filledAction ? 14 : 16);
    const int spacing = icon ? (m_look == Look::filledAction ? 8 : 6) : 0;
    const int hpad = m_look == Look::filledAction ? 14 : 8;
    return std::max(m_minimumWidth, hpad * 2 + icon + spacing + fm.horizontalAdvance(text()));
}

QSize CapsuleButton::sizeHint() const
{
    const int icon = m_symbol.isEmpty() && !m_loading ? 0 : (m_look == Look::filledAction ? 14 : 16);
    const int hpad = m_look == Look::filledAction ? 14 : 8;
    const int height = m_look == Look::filledAction ? 34 : 24;
    return { m_compact && icon ? hpad * 2 + icon : labelledWidth(), height };
}

void CapsuleButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = r.height() / 2;
    QColor fill;
    QColor fg;
    switch (m_look) {
    case Look::tab:
        fill = m_selected ? accent() : palette::withOpacity(accent(), m_hovered ? 0.16 : 0.1);
        fg = m_selected ? palette::textOn(fill)
                        : palette::accentOn(palette::over(fill, palette::secondaryBackground()));
        break;
    case Look::recordingJump:
        fill = palette::withOpacity(accent(), 0.14);
        fg = palette::accentOn(palette::over(fill, palette::secondaryBackground()));
        break;
    case Look::filledAction:
        fill = isEnabled() ? (m_hovered ? accent().lighter(108) : accent()) : palette::withOpacity(accent(), 0.6);
        fg = palette::textOn(palette::over(fill, palette::secondaryBackground()));
        break;
    }
    p.setPen(Qt::NoPen);
    p.setBrush(fill);
    p.drawRoundedRect(r, radius, radius);
    if (m_look == Look::recordingJump) {
        p.setPen(QPen(palette::withOpacity(accent(), 0.35), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(r, radius, radius);
    }
    // On the fill's rim: on a filled capsule in the colour of its label, which reads on every accent, light
    // and dark, where the page's text colour barely differs from a light accent in dark mode.
    if (keyboard_focus::showsRing(this)) {
        const bool filled = m_look == Look::filledAction || (m_look == Look::tab && m_selected);
        keyboard_focus::paintRing(p, rect(), radius, filled ? fg : accent());
    }
    const QFont font = labelFont();
    const QFontMetrics fm(font);
    const int icon = m_symbol.isEmpty() && !m_loading ? 0 : (m_look == Look::filledAction ? 14 : 16);
    const bool label = !m_compact || !icon;
    const int spacing = icon && label ? (m_look == Look::filledAction ? 8 : 6) : 0;
    const int content = icon + spacing + (label ? fm.horizontalAdvance(text()) : 0);
    double x = (width() - content) / 2.0;
    const double cy = height() / 2.0;
    if (m_loading) {
        const QRectF ring(x + 2, cy - 6, 12, 12);
        p.setBrush(Qt::NoBrush);
        p.setPen(QPen(palette::withOpacity(fg, 0.3), 2));
        p.drawEllipse(ring);
        p.setPen(QPen(fg, 2, Qt::SolidLine, Qt::RoundCap));
        p.drawArc(ring, int((90 - m_rotation) * 16), int(-0.2 * 360 * 16));
    } else if (icon) {
        const int glyph = m_look == Look::tab ? 13 : 12;
        symbols::paint(p, m_symbol, QRectF(x + (icon - glyph) / 2.0, cy - glyph / 2.0, glyph, glyph), fg);
    }
    if (!label)
        return;
    x += icon + spacing;
    p.setPen(fg);
    p.setFont(font);
    p.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

void CapsuleButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void CapsuleButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

// MARK: CircleButton

CircleButton::CircleButton(const QString& symbol, int symbolSize, int disc, int frame, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_symbolSize(symbolSize)
    , m_disc(disc)
    , m_frame(frame)
{
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    keyboard_focus::track(this);
    setFixedSize(frame, frame);
}

QSize CircleButton::sizeHint() const
{
    return { m_frame, m_frame };
}

void CircleButton::setSymbolColor(const QColor& color)
{
    m_symbolColor = color;
    update();
}

void CircleButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF disc((m_frame - m_disc) / 2.0, (m_frame - m_disc) / 2.0, m_disc, m_disc);
    p.setPen(Qt::NoPen);
    const QColor fill = m_hovered ? accent().lighter(110) : accent();
    p.setBrush(fill);
    p.drawEllipse(disc);
    // Around the disc, in the text colour: an accent ring would only make the disc look larger.
    if (keyboard_focus::showsRing(this))
        keyboard_focus::paintRing(p, rect(), (m_frame - 2) / 2.0, palette::withOpacity(palette::primaryText(), 0.75));
    symbols::paint(p, m_symbol,
        QRectF(
            disc.center().x() - m_symbolSize / 2.0, disc.center().y() - m_symbolSize / 2.0, m_symbolSize, m_symbolSize),
        m_symbolColor.isValid() ? m_symbolColor : palette::textOn(fill));
}

void CircleButton::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
}

void CircleButton::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
}

// MARK: MenuItemView

MenuItemView::MenuItemView(const QString& icon, const QString& title, QWidget* parent)
    : QAbstractButton(parent)
    , m_icon(icon)
{
    setText(title);
    setMouseTracking(true);
    // Tab walks the open menu's rows and Space picks one; a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::TabFocus);
    keyboard_focus::track(this);
}

void MenuItemView::setSubtitle(const std::optional<QString>& subtitle)
{
    m_subtitle = subtitle;
    update();
}

void MenuItemView::setHasSubmenu(bool has, bool expanded)
{
    m_hasSubmenu = has;
    m_submenuExpanded = expanded;
    update();
}

void MenuItemView::setDisabledRow(bool disabled)
{
    m_disabled = disabled;
    update();
}

QSize MenuItemView::sizeHint() const
{
    return { CustomMoreMenu::kMainMenuWidth, 30 };
}

void MenuItemView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(m_disabled ? 0.5 : 1.0);
    // The keyboard's row lights as the pointer's does.
    const bool lit = m_hovered || keyboard_focus::showsRing(this);
    const QColor tint = palette::withOpacity(accent(), 0.15);
    if (lit) {
        p.setPen(Qt::NoPen);
        p.setBrush(tint);
        p.drawRoundedRect(QRectF(rect()).adjusted(4, 0, -4, 0), 4, 4);
    }
    const QColor behind = lit ? palette::over(tint, controlBackground()) : controlBackground();
    int x = 12 + 4;
    symbols::paint(
        p, m_icon, QRectF(x + 2, height() / 2.0 - 8, 16, 16), palette::withOpacity(palette::primaryText(), 0.7));
    x += 20 + 12;
    int right = width() - 12 - 4;
    if (m_hasSubmenu) {
        symbols::paint(p, m_submenuExpanded ? QStringLiteral("chevron-down") : QStringLiteral("chevron-right"),
            QRectF(right - 10, height() / 2.0 - 5, 10, 10), palette::secondaryText());
        right -= 10 + 12;
    }
    if (m_subtitle) {
        // A long subtitle (a template's name) is cut short rather than drawn over the row's title: the
        // title keeps its width while the two share the row, and at least half of the row otherwise.
        const int room = right - x;
        const int titleWidth = QFontMetrics(pixelFont(13)).horizontalAdvance(text());
        p.setFont(pixelFont(12));
        const QString shown
            = p.fontMetrics().elidedText(*m_subtitle, Qt::ElideRight, std::max(room - titleWidth - 12, room / 2 - 6));
        const int w = p.fontMetrics().horizontalAdvance(shown);
        p.setPen(palette::readableOn(palette::secondaryText(), behind));
        p.drawText(QRect(right - w, 0, w, height()), Qt::AlignVCenter | Qt::AlignRight, shown);
        right -= w + 12;
    }
    p.setFont(pixelFont(13));
    p.setPen(palette::primaryText());
    p.drawText(QRect(x, 0, right - x, height()), Qt::AlignVCenter | Qt::AlignLeft,
        p.fontMetrics().elidedText(text(), Qt::ElideRight, right - x));
}

void MenuItemView::enterEvent(QEnterEvent*)
{
    m_hovered = true;
    update();
    if (m_onHover)
        m_onHover(true);
    setCursor(Qt::PointingHandCursor);
}

void MenuItemView::leaveEvent(QEvent*)
{
    m_hovered = false;
    update();
    if (m_onHover)
        m_onHover(false);
    setCursor(Qt::ArrowCursor);
}

void MenuItemView::mouseReleaseEvent(QMouseEvent* event)
{
    // A disabled row still highlights but a click does nothing.
    if (m_disabled) {
        setDown(false);
        event->accept();
        return;
    }
    QAbstractButton::mouseReleaseEvent(event);
}

void MenuItemView::keyPressEvent(QKeyEvent* event)
{
    // Space on a disabled row does nothing, as a click does not.
    if (m_disabled && (event->key() == Qt::Key_Space || event->key() == Qt::Key_Select)) {
        event->accept();
        return;
    }
    QAbstractButton::keyPressEvent(event);
}

// MARK: TemplateSubmenu

QString TemplateSubmenu::currentTemplateKey(const Note& note)
{
    return note.summaryType().value_or(NoteDetailPlaceholderView::kDefaultTemplateKey);
}

QString TemplateSubmenu::currentTemplateName(const Note& note, const QList<Template>& templates)
{
    const QString key = currentTemplateKey(note);
    if (key == NoteDetailPlaceholderView::kDefaultTemplateKey)
        return QStringLiteral("Auto");
    for (const Template& t : templates) {
        if (t.key == key)
            return onOneLine(t.title);
    }
    return QStringLiteral("Auto");
}

TemplateSubmenu::TemplateSubmenu(
    const Note& note, const QList<Template>& templates, std::function<void(const QString&)> onSelect, QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("noteDetailTemplateSubmenu"));
    setFixedWidth(CustomMoreMenu::kTemplateSubmenuWidth);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 8, 4, 8);
    layout->setSpacing(0);
    const QString key = currentTemplateKey(note);
    auto add = [&](SubmenuRow* row, const QString& sent, const QString& name, QVBoxLayout* into) {
        row->setObjectName(name);
        connect(row, &QAbstractButton::clicked, this, [onSelect, sent] { onSelect(sent); });
        into->addWidget(row);
    };
    auto* regenerate = new SubmenuRow(QStringLiteral("arrow-clockwise"), QStringLiteral("Regenerate"),
        QStringLiteral("Using %1 template").arg(currentTemplateName(note, templates)), false, this);
    // Read when clicked: the note's template may change while the panel is open.
    const QPointer<const Note> notePointer(&note);
    connect(regenerate, &QAbstractButton::clicked, this, [onSelect, notePointer] {
        if (notePointer)
            onSelect(currentTemplateKey(*notePointer));
    });
    regenerate->setObjectName(QStringLiteral("templateSubmenuRegenerate"));
    layout->addWidget(regenerate);
    layout->addWidget(divider(this, 6, 12));
    auto* header = new QLabel(QStringLiteral("Change Template"), this);
    header->setFont(pixelFont(11, QFont::Medium));
    header->setStyleSheet(
        QStringLiteral("color: %1; padding: 0 12px 4px 12px;").arg(palette::css(palette::secondaryText())));
    layout->addWidget(header);
    // The choices scroll when the screen has no room for all of them, so a long template list stays
    // reachable instead of running past the screen's bottom edge.
    m_choices = new ChoiceScrollArea(this);
    m_choices->setObjectName(QStringLiteral("templateSubmenuChoices"));
    auto* choices = new QWidget(m_choices);
    auto* choicesLayout = new QVBoxLayout(choices);
    choicesLayout->setContentsMargins(0, 0, 0, 0);
    choicesLayout->setSpacing(0);
    add(new SubmenuRow(QStringLiteral("sparkles"), QStringLiteral("Auto"), {},
            key == NoteDetailPlaceholderView::kDefaultTemplateKey, choices),
        NoteDetailPlaceholderView::kDefaultTemplateKey, QStringLiteral("templateSubmenuAuto"), choicesLayout);
    for (const Template& t : templates) {
        if (t.key == NoteDetailPlaceholderView::kDefaultTemplateKey)
            continue;
        add(new SubmenuRow({}, onOneLine(t.title), {}, t.key == key, choices), t.key,
            QStringLiteral("templateSubmenuRow-") + t.key, choicesLayout);
    }
    m_choices->setWidget(choices);
    // The scroll area makes its widget fill itself; the rows stand on the panel's own card.
    choices->setAutoFillBackground(false);
    layout->addWidget(m_choices, 1);
    // A row reached from the keyboard scrolls into view.
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        if (now && m_choices->widget()->isAncestorOf(now))
            m_choices->ensureWidgetVisible(now, 0, 0);
    });
}

void TemplateSubmenu::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setBrush(controlBackground());
    p.setPen(QPen(QColor(128, 128, 128, 51), 0.5));
    p.drawRoundedRect(r, 8, 8);
}

// MARK: CustomMoreMenu

CustomMoreMenu::CustomMoreMenu(NoteDetailPlaceholderView* screen, std::function<void()> close, QWidget* parent)
    : QWidget(parent)
    , m_screen(screen)
    , m_close(std::move(close))
{
    setObjectName(QStringLiteral("noteDetailMoreMenu"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(kShadowMargins);
    layout->setSpacing(kSubmenuGap);
    m_submenuSlot = new QWidget(this);
    m_submenuSlot->setFixedWidth(kTemplateSubmenuWidth);
    auto* slotLayout = new QVBoxLayout(m_submenuSlot);
    slotLayout->setContentsMargins(0, 0, 0, 0);
    slotLayout->addStretch();
    layout->addWidget(m_submenuSlot, 0, Qt::AlignTop);
    m_column = new QWidget(this);
    m_column->setObjectName(QStringLiteral("noteDetailMoreMenuColumn"));
    m_column->setFixedWidth(kMainMenuWidth);
    m_column->setAutoFillBackground(false);
    m_rows = new QVBoxLayout(m_column);
    m_rows->setContentsMargins(0, 8, 0, 8);
    m_rows->setSpacing(0);
    layout->addWidget(m_column, 0, Qt::AlignTop);
    m_column->installEventFilter(this);
    rebuild();
    // While it is open the menu keeps up with what its rows offer: the first words of a recording, an import
    // or a summary that finishes, the desktop switching between light and dark.
    if (screen) {
        connect(screen, &NoteDetailPlaceholderView::stateChanged, this, &CustomMoreMenu::refreshSoon);
        if (ProcessTapRecorder* recorder = screen->viewModel() ? screen->viewModel()->recorder() : nullptr) {
            connect(recorder, &ProcessTapRecorder::transcriptionChanged, this, &CustomMoreMenu::refreshSoon);
            connect(recorder, &ProcessTapRecorder::latestTranscriptDeltaChanged, this, &CustomMoreMenu::refreshSoon);
        }
    }
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &CustomMoreMenu::refreshSoon);
}

CustomMoreMenu::Shape CustomMoreMenu::currentShape() const
{
    Shape shape;
    const NoteDetailPlaceholderView* screen = m_screen;
    const Note* note = screen ? screen->note() : nullptr;
    shape.dark = ThemeManager::isDarkMode();
    if (!note)
        return shape;
    shape.live = screen->isRecordingThisNote();
    if (shape.live) {
        shape.copyDisabled = screen->liveTranscriptCopyText().isEmpty();
        return shape;
    }
    shape.copyDisabled = screen->currentTabCopyText().isEmpty();
    shape.tab = screen->selectedTab();
    shape.summary = screen->hasSummaryContent();
    // Its rows make a new summary, which would lack the last words a stop still brings in.
    shape.templates = shape.summary && !screen->waitsForStopTranscript();
    // Not while a new summary is being made: the summary tab shows only its progress then, and the editor
    // would open afterwards over the new summary, long after the click.
    shape.editSummary = shape.summary && !screen->isGeneratingHere();
    shape.templateKey = TemplateSubmenu::currentTemplateKey(*note);
    shape.templateTitle = screen->currentTemplateTitle();
    shape.description = note->noteType() == QStringLiteral("youtube")
        && !note->sourceDescription().value_or(QString()).trimmed().isEmpty();
    // Not for the stand-in of a transcript still being imported: its export would only say there is none.
    const QString transcript = note->transcription().value_or(QString()).trimmed();
    shape.transcript
        = !transcript.isEmpty() && !SharedPersistenceController::transcriptPlaceholderTexts().contains(transcript);
    return shape;
}

void CustomMoreMenu::refreshSoon()
{
    // Once a turn at most: a recorder tells of each word, and some of its text is set after it has told.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_refreshQueued = false;
        if (!(currentShape() == m_shape))
            rebuild();
    });
}

QSize CustomMoreMenu::minimumSizeHint() const
{
    // The open submenu may overlap the column where the screen has no room for both side by side.
    return QSize(kMainMenuWidth, QWidget::minimumSizeHint().height()).grownBy(kShadowMargins);
}

void CustomMoreMenu::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    overlapWhereNarrow();
}

bool CustomMoreMenu::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    // The layout has just placed the two side by side again.
    if (event->type() == QEvent::LayoutRequest)
        overlapWhereNarrow();
    return handled;
}

void CustomMoreMenu::overlapWhereNarrow()
{
    if (width() >= sizeHint().width())
        return;
    // The column keeps its place at the trailing edge and the submenu at the leading one, over the column.
    m_column->move(width() - kShadowMargins.right() - m_column->width(), m_column->y());
    m_submenuSlot->move(kShadowMargins.left(), m_submenuSlot->y());
    m_submenuSlot->raise();
}

QSize CustomMoreMenu::sizeHint() const
{
    const QSize column = m_column->sizeHint();
    const int submenu = m_submenuSlot->sizeHint().height();
    return QSize(kTemplateSubmenuWidth + kSubmenuGap + kMainMenuWidth, std::max(column.height(), submenu))
        .grownBy(kShadowMargins);
}

bool CustomMoreMenu::eventFilter(QObject* watched, QEvent* event)
{
    // The rows are drawn on the menu's own card, as the template submenu beside it is, so the menu
    // stands apart from the note it opens over.
    if (watched == m_column && event->type() == QEvent::Paint) {
        QPainter p(m_column);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(controlBackground());
        p.setPen(QPen(QColor(128, 128, 128, 51), 0.5));
        p.drawRoundedRect(QRectF(m_column->rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        return false;
    }
    return QWidget::eventFilter(watched, event);
}

void CustomMoreMenu::paintEvent(QPaintEvent*)
{
    // A soft shadow 4 px down: widening rounded rings whose alpha fades out.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(m_column->geometry()).translated(0, 4);
    constexpr int kShadowRadius = 8;
    for (int i = kShadowRadius; i >= 1; --i) {
        const double alpha = 0.15 * (1.0 - double(i) / (kShadowRadius + 1)) / 4.0;
        QPainterPath ring;
        ring.addRoundedRect(card.adjusted(-i, -i, i, i), 8 + i, 8 + i);
        p.fillPath(ring, QColor::fromRgbF(0, 0, 0, float(alpha)));
    }
}

void CustomMoreMenu::toggleTemplateSubmenu()
{
    if (m_showTemplateSubmenu) {
        m_showTemplateSubmenu = false;
    } else {
        if (m_screen && m_screen->availableTemplates().isEmpty())
            m_screen->loadTemplates([self = QPointer<CustomMoreMenu>(this)] {
                if (self)
                    self->rebuild();
            });
        m_showTemplateSubmenu = true;
    }
    rebuild();
}

void CustomMoreMenu::rebuild()
{
    // A row picked from the keyboard (a submenu opening or shutting) keeps the focus in its new self.
    QWidget* focused = QApplication::focusWidget();
    const QString focusedName
        = focused && isAncestorOf(focused) && keyboard_focus::showsRing(focused) ? focused->objectName() : QString();
    if (!focusedName.isEmpty())
        QTimer::singleShot(0, this, [self = QPointer<CustomMoreMenu>(this), focusedName] {
            if (!self)
                return;
            for (QWidget* row : self->findChildren<QWidget*>(focusedName))
                if (row->isVisible()) {
                    row->setFocus(Qt::TabFocusReason);
                    break;
                }
        });
    // Hidden at once: until it is deleted, an old row would still answer to its name.
    while (QLayoutItem* item = m_rows->takeAt(0)) {
        if (item->widget()) {
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }
    while (QLayoutItem* item = m_submenuSlot->layout()->takeAt(0)) {
        if (item->widget()) {
            item->widget()->hide();
            item->widget()->deleteLater();
        }
        delete item;
    }
    m_shape = currentShape();
    const Shape& shape = m_shape;
    if (!m_screen || !m_screen->note())
        return;
    NoteDetailPlaceholderView* screen = m_screen;
    Note* note = screen->note();
    QPointer<CustomMoreMenu> self(this);
    auto row = [&](const QString& icon, const QString& title, const QString& name) {
        auto* item = new MenuItemView(icon, title, m_column);
        item->setObjectName(name);
        m_rows->addWidget(item);
        return item;
    };
    auto closeThen = [self](std::function<void()> work, bool closeFirst) {
        return [self, work, closeFirst] {
            if (!self)
                return;
            auto close = self->m_close;
            if (closeFirst && close)
                close();
            work();
            if (!closeFirst && close)
                close();
        };
    };

    if (shape.live) {
        auto* copy = row(QStringLiteral("doc-on-doc"), QStringLiteral("Copy"), QStringLiteral("noteDetailMenuCopy"));
        copy->setDisabledRow(shape.copyDisabled);
        connect(copy, &QAbstractButton::clicked, this, closeThen([screen] { screen->copyLiveTranscript(); }, false));
        m_submenuSlot->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
        showMenuRowsNow(m_rows);
        updateGeometry();
        return;
    }
    const bool hasSummary = shape.summary;
    if (shape.templates) {
        auto* templ
            = row(QStringLiteral("sparkles"), QStringLiteral("Template"), QStringLiteral("noteDetailMenuTemplate"));
        templ->setSubtitle(shape.templateTitle);
        templ->setHasSubmenu(true, m_showTemplateSubmenu);
        connect(templ, &QAbstractButton::clicked, this, [self] {
            if (self)
                self->toggleTemplateSubmenu();
        });
        m_rows->addWidget(divider(m_column, 4, 12));
    }
    auto* copy = row(QStringLiteral("doc-on-doc"), QStringLiteral("Copy"), QStringLiteral("noteDetailMenuCopy"));
    copy->setDisabledRow(shape.copyDisabled);
    const int tab = shape.tab;
    copy->setSubtitle(tab == 0 ? std::optional<QString>(QStringLiteral("Summary"))
            : tab == 1         ? std::optional<QString>(QStringLiteral("Description"))
            : tab == 2         ? std::optional<QString>(QStringLiteral("Transcript"))
                               : std::nullopt);
    connect(copy, &QAbstractButton::clicked, this, closeThen([screen] { screen->copyCurrentTabContent(); }, false));
    auto* save = row(
        QStringLiteral("square-arrow-up"), QStringLiteral("Save to File..."), QStringLiteral("noteDetailMenuSave"));
    save->setHasSubmenu(true, m_showExportSubmenu);
    connect(save, &QAbstractButton::clicked, this, [self] {
        if (!self)
            return;
        self->m_showExportSubmenu = !self->m_showExportSubmenu;
        self->rebuild();
    });
    if (m_showExportSubmenu) {
        auto exportRow = [&](const QString& icon, const QString& title, const QString& name,
                             std::function<QString()> text, const QString& extension, const QString& suffix) {
            auto* item = row(icon, title, name);
            connect(item, &QAbstractButton::clicked, this,
                closeThen(
                    [screen, text, extension, suffix] {
                        // The file holds what was typed into the editors a moment ago too.
                        screen->saveEditorCopies();
                        screen->presentExportSavePanel(text(), extension, suffix);
                    },
                    false));
        };
        QPointer<Note> n(note);
        exportRow(QStringLiteral("doc-plaintext"), QStringLiteral("Full Note (Plain Text)"),
            QStringLiteral("exportPlainTextButton"),
            [n] { return n ? note_export::plainTextExportText(*n) : QString(); }, QStringLiteral("txt"), {});
        exportRow(QStringLiteral("text-badge-checkmark"), QStringLiteral("Full Note (Formatted)"),
            QStringLiteral("exportMarkdownButton"), [n] { return n ? note_export::markdownExportText(*n) : QString(); },
            QStringLiteral("md"), {});
        if (hasSummary)
            exportRow(
                QStringLiteral("text-badge-checkmark"), QStringLiteral("Summary Only"),
                QStringLiteral("exportSummaryButton"),
                [n] {
                    return n ? note_export::sectionExportText(*n, QStringLiteral("Summary"), n->summary()) : QString();
                },
                QStringLiteral("md"), QStringLiteral(" - Summary"));
        if (shape.description)
            exportRow(
                QStringLiteral("text-badge-checkmark"), QStringLiteral("Description Only"),
                QStringLiteral("exportDescriptionButton"),
                [n] {
                    return n ? note_export::sectionExportText(*n, QStringLiteral("Description"), n->sourceDescription())
                             : QString();
                },
                QStringLiteral("md"), QStringLiteral(" - Description"));
        if (shape.transcript)
            exportRow(
                QStringLiteral("text-badge-checkmark"), QStringLiteral("Transcript Only"),
                QStringLiteral("exportTranscriptButton"),
                [n] {
                    return n ? note_export::sectionExportText(*n, QStringLiteral("Transcript"), n->transcription())
                             : QString();
                },
                QStringLiteral("md"), QStringLiteral(" - Transcript"));
    }
    m_rows->addWidget(divider(m_column, 4, 12));
    if (shape.editSummary) {
        auto* edit = row(
            QStringLiteral("pencil"), QStringLiteral("Edit Summary"), QStringLiteral("noteDetailEditSummaryMenuItem"));
        connect(
            edit, &QAbstractButton::clicked, this, closeThen([screen] { screen->requestSummaryInlineEdit(); }, false));
    }
    auto* remove = row(QStringLiteral("trash-can"), QStringLiteral("Delete"), QStringLiteral("noteDetailMenuDelete"));
    connect(remove, &QAbstractButton::clicked, this, closeThen([screen] { screen->requestDelete(); }, true));

    if (m_showTemplateSubmenu && shape.templates) {
        auto* submenu = new TemplateSubmenu(
            *note, screen->availableTemplates(), [screen](const QString& key) { screen->selectTemplate(key); },
            m_submenuSlot);
        m_submenuSlot->layout()->addWidget(submenu);
    }
    m_submenuSlot->layout()->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Expanding));
    showMenuRowsNow(m_rows);
    showMenuRowsNow(m_submenuSlot->layout());
    m_column->adjustSize();
    updateGeometry();
    adjustSize();
}

// MARK: AnchoredMenuOverlay

AnchoredMenuOverlay::AnchoredMenuOverlay(QWidget* host, QWidget* anchor, Motion motion)
    : PopupOverlay(host, motion)
{
    setAnchor(anchor);
}

void AnchoredMenuOverlay::setAnchor(QWidget* anchor)
{
    for (const QPointer<QWidget>& widget : std::as_const(m_anchorChain))
        if (widget)
            widget->removeEventFilter(this);
    m_anchorChain.clear();
    m_anchor = anchor;
    // The host's resize reaches the overlay before the host's layouts have moved anything, and the anchor
    // also moves without it (a title taking a second line, the tags wrapping): the menu follows the moves
    // of the anchor and of everything between it and the host.
    for (QWidget* widget = anchor; widget && widget != parentWidget(); widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        m_anchorChain.append(widget);
    }
}

bool AnchoredMenuOverlay::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::Move || event->type() == QEvent::Resize) && isPresented()
        && std::any_of(m_anchorChain.cbegin(), m_anchorChain.cend(),
            [watched](const QPointer<QWidget>& widget) { return widget == watched; }))
        applyMotion();
    return PopupOverlay::eventFilter(watched, event);
}

QRect AnchoredMenuOverlay::placeMenu(const QSize& menuSize) const
{
    // An anchor gone while the menu closes (the tag list's add control, made anew once the tag is added)
    // leaves the menu where it stood, instead of sending it to the screen's top corner as it fades.
    if (m_anchor && parentWidget())
        m_lastAnchor = QRect(m_anchor->mapTo(parentWidget(), QPoint(0, 0)), m_anchor->size());
    const QRect anchor = m_lastAnchor;
    int x = anchor.center().x() - menuSize.width() / 2;
    x = std::clamp(x, 8, std::max(8, containerWidth() - menuSize.width() - 8));
    // The margins are room for a shadow: the content inside them is what centres under the anchor.
    x += (menuMargins().right() - menuMargins().left()) / 2;
    return { QPoint(x, anchor.bottom() + 6 - menuMargins().top()), menuSize };
}

QPointF AnchoredMenuOverlay::scaleOrigin(const QSize& menuSize) const
{
    return QPointF(menuSize.width() / 2.0, 0);
}

// MARK: AddTagPopoverView

AddTagPopoverView::AddTagPopoverView(NoteDetailPlaceholderView* screen, QWidget* parent)
    : QWidget(parent)
    , m_screen(screen)
{
    setObjectName(QStringLiteral("noteDetailAddTagPopover"));
    setMinimumWidth(280 + kShadowMargins.left() + kShadowMargins.right());
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(QMargins(15, 10, 15, 15) + kShadowMargins);
    layout->setSpacing(15);
    auto* heading = new QLabel(QStringLiteral("Add New Tag"), this);
    heading->setFont(pixelFont(13, QFont::DemiBold));
    heading->setAlignment(Qt::AlignCenter);
    heading->setContentsMargins(0, 5, 0, 0);
    layout->addWidget(heading);
    auto* fieldBox = new QWidget(this);
    fieldBox->setObjectName(QStringLiteral("addTagFieldBox"));
    auto* fieldLayout = new QVBoxLayout(fieldBox);
    fieldLayout->setContentsMargins(8, 8, 8, 8);
    m_field = new ThemedTextField(fieldBox);
    m_field->setObjectName(QStringLiteral("addTagField"));
    m_field->setAccessibleName(QStringLiteral("New tag"));
    m_field->setPlaceholder(QStringLiteral("Enter tag name (letters, numbers, dashes)"));
    // Wide enough for the whole placeholder, which says what a tag may hold; a line edit keeps 2 px clear
    // at either side of its text.
    m_field->setMinimumWidth(std::max(200, m_field->fontMetrics().horizontalAdvance(m_field->placeholder()) + 6));
    fieldLayout->addWidget(m_field);
    layout->addWidget(fieldBox);
    m_add = new QPushButton(QStringLiteral("Add Tag"), this);
    m_add->setObjectName(QStringLiteral("addTagButton"));
    m_add->setDefault(true);
    auto* row = new QHBoxLayout;
    row->addStretch();
    row->addWidget(m_add);
    row->addStretch();
    layout->addLayout(row);
    connect(m_field, &ThemedTextField::textEdited, this, [this](const QString& text) {
        // Putting the cleaned text back would send the caret to the end: it stays after what was typed.
        auto* line = qobject_cast<QLineEdit*>(m_field->editor());
        const int caret = line ? note_export::cleanedTagName(text.left(line->cursorPosition())).size() : -1;
        if (m_screen)
            m_screen->setNewTagText(text);
        refresh();
        if (line && line->cursorPosition() != caret)
            line->setCursorPosition(caret);
    });
    // Return adds the tag, as the default button would.
    m_field->setOnCommit([this] {
        if (m_screen && !m_screen->newTagText().trimmed().isEmpty() && m_field->editor()->hasFocus())
            m_screen->addNewTag();
    });
    connect(m_add, &QPushButton::clicked, this, [this] {
        if (m_screen)
            m_screen->addNewTag();
    });
    // The desktop can switch between light and dark while the popover is open.
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &AddTagPopoverView::applyTheme);
    refresh();
}

void AddTagPopoverView::refresh()
{
    if (!m_screen)
        return;
    m_field->setText(m_screen->newTagText());
    m_add->setEnabled(!m_screen->newTagText().trimmed().isEmpty());
    applyTheme();
}

void AddTagPopoverView::applyTheme()
{
    setStyleSheet(QStringLiteral("#addTagFieldBox { background: %1; border-radius: 6px; } QLabel { color: %2; }")
                      .arg(palette::css(palette::background()), palette::css(palette::primaryText())));
    m_field->setTextColor(palette::primaryText());
    update();
}

void AddTagPopoverView::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF card = QRectF(rect().marginsRemoved(kShadowMargins)).adjusted(0.5, 0.5, -0.5, -0.5);
    // A soft shadow 4 px down: widening rounded rings whose alpha fades out, so the card lifts off the
    // note it opens over.
    constexpr int kShadowRadius = 8;
    for (int i = kShadowRadius; i >= 1; --i) {
        const double alpha = 0.15 * (1.0 - double(i) / (kShadowRadius + 1)) / 4.0;
        QPainterPath ring;
        ring.addRoundedRect(card.translated(0, 4).adjusted(-i, -i, i, i), 8 + i, 8 + i);
        p.fillPath(ring, QColor::fromRgbF(0, 0, 0, float(alpha)));
    }
    p.setPen(QPen(palette::withOpacity(palette::border(), 0.5), 1));
    p.setBrush(palette::secondaryBackground());
    p.drawRoundedRect(card, 8, 8);
}

// MARK: URLFieldContent

URLFieldContent::URLFieldContent(NoteDetailPlaceholderView* screen, QWidget* parent)
    : QWidget(parent)
    , m_screen(screen)
{
    setObjectName(QStringLiteral("noteDetailSourceURL"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_linkRow = new QWidget(this);
    auto* row = new QHBoxLayout(m_linkRow);
    row->setContentsMargins(0, 1, 0, 1);
    row->setSpacing(8);
    m_link = new QLabel(m_linkRow);
    m_link->setObjectName(QStringLiteral("noteDetailSourceURLLink"));
    m_link->setTextFormat(Qt::PlainText);
    m_link->setFont(pixelFont(11));
    // The ring goes round the text, not through its first and last letters.
    m_link->setContentsMargins(kRingRoom, 3, kRingRoom, 3);
    // Its text is cut to the width it gets (resizeEvent): it never holds the note wider than the screen.
    m_link->setMinimumWidth(1);
    m_link->setCursor(Qt::PointingHandCursor);
    keyboard_focus::ringOver(m_link, 4);
    m_link->installEventFilter(this);
    row->addWidget(m_link);
    auto* clear = new CircleButton(QStringLiteral("xmark-circle-fill"), 12, 0, 16, m_linkRow);
    m_clear = clear;
    m_clear->setObjectName(QStringLiteral("noteDetailSourceURLClear"));
    m_clear->installEventFilter(this);
    m_clear->setAccessibleName(QStringLiteral("Clear source URL"));
    clear->setSymbolColor(QColor(142, 142, 147)); // grey, on the page itself
    m_clear->hide();
    connect(m_clear, &QAbstractButton::clicked, this, [this] {
        const bool fromKeyboard = m_clear->hasFocus();
        if (m_screen)
            m_screen->clearURL();
        // The keyboard goes on to the field that takes the link's place, ready for a new address, instead of
        // jumping past it with the hidden button.
        if (fromKeyboard && m_field->isVisible())
            m_field->editor()->setFocus(Qt::OtherFocusReason);
    });
    row->addWidget(m_clear);
    row->addStretch();
    layout->addWidget(m_linkRow);
    m_field = new ThemedTextField(this);
    m_field->setObjectName(QStringLiteral("noteDetailSourceURLField"));
    m_field->setPlaceholder(QStringLiteral("Paste URL.."));
    m_field->setAccessibleName(QStringLiteral("Source URL"));
    m_field->setFixedHeight(20);
    m_field->setContentsMargins(kRingRoom, 0, 0, 0);
    m_field->setOnCommit([this] {
        m_typed = false;
        // The link takes the field's place as the address is stored: the keyboard leaves the field for the
        // window first, as Return leaves any field, instead of being handed on to whatever lies below.
        if (m_field->editor()->hasFocus() && window() != m_field->editor())
            window()->setFocus(Qt::OtherFocusReason);
        if (m_screen)
            m_screen->saveURL(m_field->text());
    });
    connect(m_field, &ThemedTextField::textEdited, this, [this] { m_typed = true; });
    layout->addWidget(m_field);
    refresh();
}

void URLFieldContent::commitTypedAddress()
{
    if (m_typed && m_field->isVisibleTo(this) && m_screen) {
        m_typed = false;
        m_screen->saveURL(m_field->text());
    }
}

void URLFieldContent::refresh()
{
    Note* note = m_screen ? m_screen->note() : nullptr;
    const QString type = note ? note->noteType().value_or(QString()) : QString();
    const bool shown = note && NoteDetailPlaceholderView::showSourceURL()
        && (type == QLatin1String("youtube") || type == QLatin1String("url"));
    setVisible(shown);
    if (!shown)
        return;
    const QString stored = note->sourceURL().value_or(QString());
    const bool display = !stored.isEmpty() && QUrl(stored).isValid();
    if (display != m_displayState && !display)
        m_field->setText(QString());
    m_displayState = display;
    m_linkRow->setVisible(display);
    m_field->setVisible(!display);
    m_field->setTextColor(palette::secondaryText());
    if (display) {
        const bool openable = note_export::isOpenableLink(stored);
        elideLink();
        m_link->setToolTip(plainToolTip(stored));
        m_link->setProperty("openable", openable);
        m_link->setCursor(openable ? Qt::PointingHandCursor : Qt::IBeamCursor);
        m_link->setTextInteractionFlags(openable ? Qt::NoTextInteraction : Qt::TextSelectableByMouse);
        // After the flags, which take a label's focus away: Tab reaches the link, Return or Space opens it,
        // and its clear button shows and comes next.
        m_link->setFocusPolicy(Qt::TabFocus);
        m_link->setStyleSheet(
            QStringLiteral("color: %1;").arg(palette::css(openable ? palette::accentOn() : palette::secondaryText())));
    }
    showClearWhenWanted();
}

void URLFieldContent::showClearWhenWanted()
{
    // Under the pointer, or while the keyboard is on the link or on the button itself.
    m_clear->setVisible(
        m_displayState && (m_hovering || keyboard_focus::showsRing(m_link) || keyboard_focus::showsRing(m_clear)));
}

void URLFieldContent::elideLink()
{
    const QString stored = m_screen && m_screen->note() ? m_screen->note()->sourceURL().value_or(QString()) : QString();
    m_link->setText(m_link->fontMetrics().elidedText(stored, Qt::ElideMiddle, std::max(120, width() - 40)));
}

void URLFieldContent::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_displayState && event->size().width() != event->oldSize().width())
        elideLink();
}

void URLFieldContent::enterEvent(QEnterEvent*)
{
    m_hovering = true;
    showClearWhenWanted();
}

bool URLFieldContent::eventFilter(QObject* watched, QEvent* event)
{
    const auto* key = event->type() == QEvent::KeyPress ? static_cast<QKeyEvent*>(event) : nullptr;
    const bool keyOpens = key && key->modifiers() == Qt::NoModifier
        && (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space);
    // A click is a left button let go over the link: a right-click, or a press taken off the link before it
    // is let go, opens nothing.
    const auto* mouse = event->type() == QEvent::MouseButtonRelease ? static_cast<QMouseEvent*>(event) : nullptr;
    const bool clicked = mouse && watched == m_link && mouse->button() == Qt::LeftButton
        && m_link->rect().contains(mouse->position().toPoint());
    // Only an http or https address with a host is ever handed to the desktop to open.
    if (watched == m_link && (clicked || keyOpens) && m_link->property("openable").toBool() && m_screen
        && m_screen->note()) {
        const QString stored = m_screen->note()->sourceURL().value_or(QString());
        if (note_export::isOpenableLink(stored))
            UrlOpener::open(QUrl(stored.trimmed()));
        return true;
    }
    // The tracker marks the keyboard's focus as the event passes; the clear button follows once it has.
    if ((watched == m_link || watched == m_clear)
        && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut))
        QTimer::singleShot(0, this, &URLFieldContent::showClearWhenWanted);
    return QWidget::eventFilter(watched, event);
}

void URLFieldContent::leaveEvent(QEvent*)
{
    m_hovering = false;
    showClearWhenWanted();
}

} // namespace pendra
