/*
 * Builds the import sheet from one set of texts per kind and runs it until a valid address is
 * submitted or the sheet is dismissed. The constructor creates the widgets first, then colours,
 * sizes and focuses them, because the later steps touch all of them. Typing, setUrlString, theme
 * changes and failed submits lead to refresh, which derives the border and message from the
 * current text and the submit flag. submit is the single path to the import callback. fitHeight
 * turns the current width into a minimum height and reserves room for the message even while it is
 * hidden.
 */
#include "ui/new_note/URLInputSheet.h"

#include "ui/common/ColumnScrollArea.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/ThemedTextField.h"
#include "ui/new_note/URLInputValidation.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace pendra {

namespace {

    // Must lie between the minimum and maximum widths set in the constructor, 430 and 560.
    constexpr int kPreferredWidth = 510;
    // Used by the URL section's layout and again in the height sums of messageRoom and fitHeight,
    // so both sides must share this value.
    constexpr int kSectionSpacing = 8;
    // Separates the page's blocks and also the page from the buttons; fitHeight adds it once for
    // that second gap.
    constexpr int kColumnSpacing = 18;

    // A rounded panel with a fill and an outline, behind the field, the message and the info box.
    class RoundedPanel : public QWidget {
    public:
        // The radius is fixed here, while the colours arrive later: from refresh for the field's
        // frame, from applyTheme for the message and info box.
        RoundedPanel(double radius, QWidget* parent)
            : QWidget(parent)
            , m_radius(radius)
        {
        }
        void setColors(const QColor& fill, const QColor& stroke, double strokeWidth)
        {
            m_fill = fill;
            m_stroke = stroke;
            m_strokeWidth = strokeWidth;
            update();
        }
        // Lets fieldBorderColor report the colour really in use instead of working it out a second
        // time.
        QColor stroke() const { return m_stroke; }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            // A pen is centred on its path, so the path moves in by half the stroke. A 1.5 px
            // stroke gives an inset of 0.75, which puts its outer edge on the widget's edge
            // instead of having it clipped.
            const double inset = m_strokeWidth / 2;
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), m_radius, m_radius);
            painter.fillPath(shape, m_fill);
            painter.setPen(QPen(m_stroke, m_strokeWidth));
            painter.drawPath(shape);
        }

    private:
        double m_radius;
        QColor m_fill;
        QColor m_stroke;
        double m_strokeWidth = 1;
    };

    // Plain text format keeps QLabel from guessing that a string with markup in it is rich text.
    QLabel* plainLabel(const QString& text, QWidget* parent)
    {
        auto* label = new QLabel(text, parent);
        label->setTextFormat(Qt::PlainText);
        return label;
    }

    void setTextColor(QWidget* widget, const QColor& colour)
    {
        // Starts from the widget's own palette so that the other colour roles keep their values.
        QPalette p = widget->palette();
        p.setColor(QPalette::WindowText, colour);
        widget->setPalette(p);
    }

    const QString kEllipsis = QString(QChar(0x2026));

} // namespace

// The values are matched to the fields of Texts by position. A field added, removed or moved there
// needs the same change in both blocks here.
URLInputSheet::Texts URLInputSheet::texts(Kind kind)
{
    if (kind == Kind::youTube) {
        return Texts {
            QStringLiteral("play-rectangle"),
            QStringLiteral("Import YouTube Transcript"),
            QStringLiteral("Paste a YouTube URL and Pendra will pull the transcript text into a new note."),
            QStringLiteral("Video URL"),
            QStringLiteral("https://www.") + kYouTubeWebDomain + QStringLiteral("/watch?v=example"),
            QStringLiteral("Please enter a YouTube URL to import."),
            QStringLiteral("Enter a valid YouTube link (") + kYouTubeWebDomain + QStringLiteral("/watch?v=") + kEllipsis
                + QStringLiteral(" or ") + kYouTubeShortDomain + QStringLiteral("/") + kEllipsis + QStringLiteral(")"),
            {
                { QStringLiteral("link"),
                    QStringLiteral("Supports ") + kYouTubeWebDomain + QStringLiteral(" and ") + kYouTubeShortDomain
                        + QStringLiteral(" links.") },
                { QStringLiteral("captions-bubble"),
                    QStringLiteral("Imports transcript text only (public videos only).") },
                { QStringLiteral("clock"), QStringLiteral("This can take around a minute for some videos.") },
                { QStringLiteral("leave-view"),
                    QStringLiteral(
                        "After you start, you can leave this view. The import keeps running in the background.") },
            },
            QStringLiteral("youtubeURL"),
            308,
        };
    }
    return Texts {
        QStringLiteral("globe-fill"),
        QStringLiteral("Import Web Page"),
        QStringLiteral("Paste any article or webpage URL to pull the readable text into a new note."),
        QStringLiteral("Page URL"),
        QStringLiteral("https://example.com/article"),
        QStringLiteral("Please enter a URL to import."),
        QStringLiteral("URL must start with http:// or https://"),
        {
            { QStringLiteral("doc-magnifier"), QStringLiteral("Only visible, readable text is imported.") },
            { QStringLiteral("lock-slash"), QStringLiteral("Paywalled or restricted pages may not import.") },
        },
        QStringLiteral("webURL"),
        240,
    };
}

// m_texts is filled before the body runs, since object names, labels and the first minimum height
// all come from it.
URLInputSheet::URLInputSheet(Kind kind, QWidget* parent)
    : QDialog(parent)
    , m_kind(kind)
    , m_texts(texts(kind))
{
    // The prefix keeps the two kinds apart by name: youtubeURLSheet and webURLSheet, and likewise
    // for the named children.
    setObjectName(m_texts.objectPrefix + QStringLiteral("Sheet"));
    setWindowTitle(m_texts.title);
    setWindowModality(Qt::WindowModal);
    setMinimumWidth(430);
    setMaximumWidth(560);
    // Just a starting floor; fitHeight raises it to what the wrapped texts need.
    setMinimumHeight(m_texts.minimumHeight);
    setSizeGripEnabled(false);

    // The texts, field and info scroll above the buttons where the screen is shorter than the sheet (a small
    // screen at twice the scale), so Import and Cancel stay in reach.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    outer->setSpacing(kColumnSpacing);
    m_scroll = makeColumnScrollArea(this);
    auto* page = new QWidget;
    m_scroll->setWidget(page);
    // After setWidget, which makes the page fill its background: the sheet paints its own behind it.
    page->setAutoFillBackground(false);
    // The stretch gives spare height to the scrolling page, while the button row added later keeps
    // its own height.
    outer->addWidget(m_scroll, 1);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kColumnSpacing);

    // Header: the badge, the title, the subtitle.
    auto* header = new QVBoxLayout;
    header->setSpacing(10);
    // The header's labels start as children of the sheet. Adding their layout to the page's column
    // moves them to the page, so they scroll with it.
    m_badge = new QLabel(this);
    m_badge->setFixedSize(54, 54);
    header->addWidget(m_badge, 0, Qt::AlignHCenter);
    m_title = plainLabel(m_texts.title, this);
    m_title->setObjectName(m_texts.objectPrefix + QStringLiteral("Title"));
    m_title->setFont(pixelFont(font(), 22, QFont::DemiBold));
    m_title->setAlignment(Qt::AlignHCenter);
    header->addWidget(m_title);
    m_subtitle = plainLabel(m_texts.subtitle, this);
    m_subtitle->setFont(pixelFont(font(), 13, QFont::Normal));
    m_subtitle->setAlignment(Qt::AlignHCenter);
    m_subtitle->setWordWrap(true);
    header->addWidget(m_subtitle);
    column->addLayout(header);

    // The URL: its label, the framed field, the message.
    auto* section = new QVBoxLayout;
    section->setSpacing(kSectionSpacing);
    m_fieldLabel = plainLabel(m_texts.fieldLabel, this);
    m_fieldLabel->setFont(pixelFont(font(), 12, QFont::DemiBold));
    section->addWidget(m_fieldLabel);
    m_fieldFrame = new RoundedPanel(10, this);
    m_fieldFrame->setObjectName(m_texts.objectPrefix + QStringLiteral("Input"));
    auto* fieldLayout = new QHBoxLayout(m_fieldFrame);
    fieldLayout->setContentsMargins(12, 10, 12, 10);
    m_field = new ThemedTextField(m_fieldFrame);
    m_field->setPlaceholder(m_texts.placeholder);
    m_field->setMaxLines(1);
    m_field->setFont(pixelFont(font(), 13, QFont::Normal));
    m_field->setAccessibleName(m_texts.fieldLabel);
    fieldLayout->addWidget(m_field);
    section->addWidget(m_fieldFrame);
    // Return reaches the sheet's filter before the field's own: it submits here and goes no further.
    // The field's commit on losing the focus is deliberately not used: closing is never a submit.
    m_field->editor()->installEventFilter(this);
    // Covers edits made in the field; setUrlString calls refresh itself.
    connect(m_field, &ThemedTextField::textEdited, this, &URLInputSheet::refresh);

    m_message = new RoundedPanel(10, this);
    m_message->setObjectName(m_texts.objectPrefix + QStringLiteral("ValidationMessage"));
    auto* messageLayout = new QHBoxLayout(m_message);
    messageLayout->setContentsMargins(12, 10, 12, 10);
    messageLayout->setSpacing(8);
    m_messageIcon = new QLabel(m_message);
    m_messageIcon->setFixedSize(14, 14);
    messageLayout->addWidget(m_messageIcon, 0, Qt::AlignVCenter);
    // Starts empty because refresh sets the text each time the message is to be seen.
    m_messageText = plainLabel(QString(), m_message);
    m_messageText->setObjectName(m_texts.objectPrefix + QStringLiteral("ValidationText"));
    m_messageText->setFont(pixelFont(font(), 13, QFont::DemiBold));
    m_messageText->setWordWrap(true);
    messageLayout->addWidget(m_messageText, 1);
    // An explicit hide makes isHidden true even before the sheet is shown. refresh and fitHeight
    // rely on that flag; isVisible would be false for every child until then.
    m_message->hide();
    section->addWidget(m_message);
    column->addLayout(section);

    // What the import does.
    m_info = new RoundedPanel(12, this);
    m_info->setObjectName(m_texts.objectPrefix + QStringLiteral("Info"));
    auto* infoLayout = new QVBoxLayout(m_info);
    infoLayout->setContentsMargins(12, 12, 12, 12);
    infoLayout->setSpacing(9);
    for (const auto& [symbol, text] : m_texts.infoRows) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        auto* icon = new QLabel(m_info);
        icon->setFixedSize(16, 16);
        icon->setAlignment(Qt::AlignCenter);
        // The symbol's name travels with the label, so applyTheme can draw the icon again in new
        // colours without going back to the texts.
        icon->setProperty("symbol", symbol);
        row->addWidget(icon, 0, Qt::AlignTop);
        auto* label = plainLabel(text, m_info);
        label->setFont(pixelFont(font(), 13, QFont::Normal));
        label->setWordWrap(true);
        row->addWidget(label, 1);
        infoLayout->addLayout(row);
        m_infoRows.append(std::make_pair(icon, label));
    }
    column->addWidget(m_info);
    // Takes up height beyond what the blocks need, so they stay together at the top.
    column->addStretch(1);

    // Cancel (Escape) and Import (Return).
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    m_cancel = new QPushButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(m_texts.objectPrefix + QStringLiteral("CancelButton"));
    // Buttons in a QDialog are auto-default unless told otherwise, and a focused one would take
    // over the default role. With this off, Import stays the default button.
    m_cancel->setAutoDefault(false);
    m_cancel->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(m_cancel);
    buttons->addStretch(1);
    m_import = new QPushButton(QStringLiteral("Import"), this);
    m_import->setObjectName(m_texts.objectPrefix + QStringLiteral("ImportButton"));
    m_import->setDefault(true);
    m_import->setCursor(Qt::PointingHandCursor);
    buttons->addWidget(m_import);
    outer->addLayout(buttons);
    keyboard_focus::track(m_cancel);
    keyboard_focus::track(m_import);
    // reject closes the sheet without passing through submit, so no callback runs.
    connect(m_cancel, &QPushButton::clicked, this, &URLInputSheet::reject);
    connect(m_import, &QPushButton::clicked, this, &URLInputSheet::submit);

    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &URLInputSheet::applyTheme);
    // Comes after all widgets exist, because it colours each of them. It ends in refresh, which
    // gives the field's frame its first colours.
    applyTheme();
    // The width must be set before fitHeight, which measures wrapped text at the current width. At
    // 510 wide, with 24 px margins, the rows get 462.
    resize(kPreferredWidth, m_texts.minimumHeight);
    fitHeight();
    m_field->setFocus(Qt::OtherFocusReason);
}

// Returns the text as typed, spaces included; the validity checks and importedURL trim it
// themselves.
QString URLInputSheet::urlString() const
{
    return m_field->text();
}

// The refresh makes the border and message follow text set from code just as they follow typing.
void URLInputSheet::setUrlString(const QString& text)
{
    m_field->setText(text);
    refresh();
}

bool URLInputSheet::isValid() const
{
    return m_kind == Kind::youTube ? isValidYouTubeURL(urlString()) : isValidWebURL(urlString());
}

// Gives the format hint for a valid address too, so ask showsValidationMessage first, as refresh
// does.
QString URLInputSheet::validationMessage() const
{
    return urlString().trimmed().isEmpty() ? m_texts.emptyMessage : m_texts.invalidMessage;
}

bool URLInputSheet::showsValidationMessage() const
{
    // The pendra:: prefix is needed: inside the class the bare name finds this member, which hides
    // the free function of the same name. Blank text stays quiet until a submit is tried, while a
    // half-typed address shows the message at once.
    return pendra::showsValidationMessage(isValid(), urlString(), m_hasAttemptedSubmit);
}

QString URLInputSheet::importedURL() const
{
    // Trimming comes first because normalizeYouTubeURL parses strictly and hands back text it
    // cannot parse. A watch page with the query v=abc&t=30 then keeps just v=abc; a web page
    // address is trimmed and otherwise unchanged.
    const QString trimmed = urlString().trimmed();
    return m_kind == Kind::youTube ? normalizeYouTubeURL(trimmed) : trimmed;
}

QColor URLInputSheet::fieldBorderColor() const
{
    // The cast holds because the constructor makes the frame as a RoundedPanel; the header knows
    // it as a plain QWidget.
    return static_cast<RoundedPanel*>(m_fieldFrame)->stroke();
}

void URLInputSheet::submit()
{
    // The flag is not reset, so one sheet object can import once at most.
    if (m_hasImported)
        return;
    if (!isValid()) {
        // Set before refresh, which reads it: this is what makes a blank field show its message.
        // It stays set, so clearing the field later still shows the message.
        m_hasAttemptedSubmit = true;
        refresh();
        return;
    }
    const QString url = importedURL();
    // A valid URL is never blank; the check keeps an empty import from starting anything at all.
    if (url.isEmpty())
        return;
    // Set before the callback, so that a submit arriving while the callback runs stops at the
    // first check.
    m_hasImported = true;
    if (m_onImport)
        m_onImport(url);
    // Runs even when no callback was set, so a valid submit closes the sheet either way.
    accept();
}

bool URLInputSheet::eventFilter(QObject* watched, QEvent* event)
{
    // Takes both the main Return key and the keypad's Enter. Returning true ends the event here,
    // so it reaches neither the editor nor the dialog's default button and cannot submit a second
    // time.
    if (watched == m_field->editor() && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            submit();
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void URLInputSheet::refresh()
{
    const bool shows = showsValidationMessage();
    const QColor accent = ThemeManager::themeAccent();
    const QColor red(0xff, 0x3b, 0x30);
    // Three states: red while the message shows, strong accent for a valid address, and a weaker
    // accent for blank text before any submit.
    const QColor border
        = shows ? palette::withOpacity(red, 0.75) : palette::withOpacity(accent, isValid() ? 0.85 : 0.55);
    static_cast<RoundedPanel*>(m_fieldFrame)->setColors(palette::withOpacity(palette::background(), 0.75), border, 1.5);
    if (shows)
        m_messageText->setText(validationMessage());
    // True just when the visibility is wrong: hidden but wanted, or visible but not wanted. The
    // costly refit therefore runs on a change and not on each keystroke. A swap between the two
    // messages needs none, as room is kept for the taller.
    if (m_message->isHidden() == shows) {
        m_message->setVisible(shows);
        fitHeight();
    }
}

// Measures by putting each message into the real label, so font, icon and margins count. Although
// const, it changes the label for a moment and must put the shown text back before returning.
int URLInputSheet::messageRoom(int rowWidth) const
{
    // The taller of the two messages at this width, with the section's spacing above it.
    const QString shown = m_messageText->text();
    int tallest = 0;
    for (const QString& text : { m_texts.emptyMessage, m_texts.invalidMessage }) {
        m_messageText->setText(text);
        tallest = std::max(tallest, m_message->layout()->totalHeightForWidth(rowWidth));
    }
    m_messageText->setText(shown);
    return kSectionSpacing + tallest;
}

// Adds up margins, page, gap and buttons. With a page of 300 and buttons of 28 that is 24 + 300 +
// 18 + 28 + 24 = 394, which replaces the kind's own minimum if larger.
void URLInputSheet::fitHeight()
{
    // Wrapped texts need the height their width gives them. The sheet keeps room for the message from
    // the start, so the window does not jump when the message comes and goes while the user types.
    if (!layout())
        return;
    // The page's own layout first: it holds the message, whose coming and going it has not heard of yet.
    for (QLayout* each : { m_scroll->widget()->layout(), layout() }) {
        // Drops cached sizes and lays out again, so that the sums below do not use heights from
        // before the message changed.
        each->invalidate();
        each->activate();
    }
    const QMargins margins = layout()->contentsMargins();
    const int rowWidth = width() - margins.left() - margins.right();
    const int room = messageRoom(rowWidth);
    // What the message adds to the page right now, spacing included; a hidden widget takes no
    // space in a layout.
    const int shownShare
        = m_message->isHidden() ? 0 : kSectionSpacing + m_message->layout()->totalHeightForWidth(rowWidth);
    // Swaps the message's present share for the reserved room, so both states give the same
    // result. With room for 45, a page of 250 without the message gives 295; with a 45 px share
    // shown it measures 295, and 295 - 45 + 45 is again 295.
    const int page = m_scroll->widget()->layout()->totalHeightForWidth(rowWidth) - shownShare + room;
    const int buttons = std::max(m_cancel->sizeHint().height(), m_import->sizeHint().height());
    const int needed
        = std::max(m_texts.minimumHeight, margins.top() + page + kColumnSpacing + buttons + margins.bottom());
    setMinimumHeight(needed);
    // Grows the window but does not shrink it here, so a height the user has chosen above the
    // minimum stays.
    if (height() < needed)
        resize(width(), needed);
    // Never taller than the screen's free area: the page scrolls instead.
    screen_fit::fit(*this, minimumSize());
}

void URLInputSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Repeats the constructor's fit, which ran before the sheet was shown.
    fitHeight();
}

void URLInputSheet::resizeEvent(QResizeEvent* event)
{
    QDialog::resizeEvent(event);
    // Wrapped heights depend on the width alone. Ignoring pure height changes also keeps the
    // resize inside fitHeight from starting another fit.
    if (event->oldSize().width() != width())
        fitHeight();
}

// Runs once from the constructor and again on each theme change. Pixmaps and style sheets have
// their colours baked in, so they must be made anew.
void URLInputSheet::applyTheme()
{
    const QColor accent = ThemeManager::themeAccent();
    const QColor red(0xff, 0x3b, 0x30);
    const qreal ratio = devicePixelRatioF();

    // Allocated in device pixels: at a ratio of 2 it is 108 px square. Setting the ratio on the
    // pixmap lets the painter go on using 54 by 54 coordinates.
    QPixmap badge(QSize(54, 54) * ratio);
    badge.setDevicePixelRatio(ratio);
    // A new QPixmap has undefined contents, so the corners outside the circle must be cleared.
    badge.fill(Qt::transparent);
    {
        // The inner block ends the painter before the pixmap is handed to the label.
        QPainter painter(&badge);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette::withOpacity(accent, 0.14));
        painter.drawEllipse(QRectF(0, 0, 54, 54));
        // 15 + 24 + 15 = 54, so the symbol sits in the centre. Its colour is chosen against the
        // circle's tint laid over the sheet's background, not against the bare accent.
        symbols::paint(painter, m_texts.headerSymbol, QRectF(15, 15, 24, 24),
            palette::accentOn(palette::over(palette::withOpacity(accent, 0.14), palette::secondaryBackground())));
    }
    m_badge->setPixmap(badge);

    setTextColor(m_title, palette::primaryText());
    setTextColor(m_subtitle, palette::secondaryText());
    setTextColor(m_fieldLabel, palette::secondaryText());
    m_field->setTextColor(palette::primaryText());
    // The message keeps the same red in every theme, whatever the accent.
    static_cast<RoundedPanel*>(m_message)->setColors(
        palette::withOpacity(red, 0.1), palette::withOpacity(red, 0.35), 1);
    m_messageIcon->setPixmap(symbols::pixmap(QStringLiteral("exclamation-circle"), 14, red, ratio));
    setTextColor(m_messageText, red);
    static_cast<RoundedPanel*>(m_info)->setColors(
        palette::withOpacity(palette::background(), 0.6), palette::withOpacity(palette::border(), 0.28), 1);
    // The info symbols are shaded where the accent would not show on the panel (yellow on the light one).
    const QColor infoInk = palette::readableOn(palette::withOpacity(accent, 0.9),
        palette::over(palette::withOpacity(palette::background(), 0.6), palette::secondaryBackground()));
    for (const auto& [icon, label] : m_infoRows) {
        icon->setPixmap(symbols::pixmap(icon->property("symbol").toString(), 13, infoInk, ratio));
        setTextColor(label, palette::secondaryText());
    }

    // Shared by both buttons so they have the same size; the rings below count on its 5px 16px
    // padding and the 1 px border.
    const QString buttonFont = QStringLiteral("font-size: 13px; padding: 5px 16px; border-radius: 6px;");
    // Keyboard focus shows as a ring 2 px wide; the padding gives the extra pixel back, so nothing moves.
    const QString focusRing
        = QStringLiteral("QPushButton[keyboardFocus=\"true\"] { border: 2px solid %1; padding: 4px 15px; }");
    // The ring's rule is filled in by its own arg call and then appended, so its %1 is not mixed
    // up with the button's %1.
    m_cancel->setStyleSheet(
        QStringLiteral("QPushButton { %1 color: %2; background: %3; border: 1px solid %4; }"
                       "QPushButton:hover { background: %5; }")
            .arg(buttonFont, palette::css(palette::primaryText()), palette::css(palette::secondaryBackground()),
                palette::css(palette::border()), palette::css(palette::background()))
        + focusRing.arg(palette::css(accent)));
    // Border and fill share the accent colour, so the border is there for size alone. The focus
    // ring uses the text colour, since an accent ring would vanish against the accent fill.
    m_import->setStyleSheet(QStringLiteral("QPushButton { %1 color: %4; font-weight: 600; background: %2; border: "
                                           "1px solid %2; } QPushButton:hover { background: %3; }")
                                .arg(buttonFont, palette::css(accent), palette::css(accent.lighter(112)),
                                    palette::css(palette::textOn(accent)))
        + focusRing.arg(palette::css(palette::withOpacity(palette::primaryText(), 0.75))));
    // The field's border also depends on the accent, and refresh is where it is set.
    refresh();
    update();
}

void URLInputSheet::paintEvent(QPaintEvent*)
{
    // Paints the whole sheet, and the page shows it because its own background fill is off. The
    // faint accent layer goes on last, over the finished gradient.
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().bottomRight());
    gradient.setColorAt(0, palette::secondaryBackground());
    gradient.setColorAt(1, palette::background());
    painter.fillRect(rect(), gradient);
    painter.fillRect(rect(), palette::withOpacity(ThemeManager::themeAccent(), 0.05));
}

} // namespace pendra
