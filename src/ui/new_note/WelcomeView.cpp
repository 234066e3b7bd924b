#include "ui/new_note/WelcomeView.h"

#include "audio/ProcessTapRecorder.h"
#include "ui/common/ColumnScrollArea.h"
#include "ui/common/FocusWithin.h"
#include "ui/common/NewNoteMenuButton.h"
#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"
#include "ui/new_note/NewNoteFlow.h"
#include "ui/new_note/NewNoteOptionsPopoverView.h"
#include "ui/new_note/WelcomeNewNoteOverlay.h"
#include "workspace/NotesListViewModel.h"

#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QMessageBox>
#include <QPainter>
#include <QScrollArea>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>

namespace pendra {

namespace {

    QLabel* plainLabel(const QString& text, QWidget* parent)
    {
        auto* label = new QLabel(text, parent);
        label->setTextFormat(Qt::PlainText);
        return label;
    }

    void setTextColor(QWidget* widget, const QColor& colour)
    {
        QPalette p = widget->palette();
        p.setColor(QPalette::WindowText, colour);
        widget->setPalette(p);
    }

    // The "Get Started:" box: a rounded panel in the border colour at 0.1.
    class TintedBox : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QPainterPath shape;
            shape.addRoundedRect(QRectF(rect()), 12, 12);
            painter.fillPath(shape, palette::withOpacity(palette::border(), 0.1));
        }
    };

    // A "Get Started:" line: one line wide where the pane has room, wrapped rather than cut off where
    // the pane of a small window is narrower than the line.
    class GetStartedLineLabel : public QLabel {
    public:
        GetStartedLineLabel(const QString& text, QWidget* parent)
            : QLabel(text, parent)
        {
            setTextFormat(Qt::PlainText);
            setWordWrap(true);
        }
        QSize sizeHint() const override
        {
            const int line = fontMetrics().boundingRect(QRect(), Qt::TextSingleLine, text()).width() + 1;
            return QSize(std::max(line, QLabel::sizeHint().width()), heightForWidth(line));
        }
    };

} // namespace

// The new-note button's face: an accent capsule with "plus" and the caption, a light rim and an accent
// shadow; dimmed while the button is disabled.
class WelcomeView::CapsuleLabel : public QWidget {
public:
    static constexpr QMargins kShadowMargins { 6, 2, 6, 10 };

    explicit CapsuleLabel(QWidget* parent = nullptr)
        : QWidget(parent)
    {
        setAttribute(Qt::WA_TranslucentBackground);
    }
    void setCaption(const QString& caption)
    {
        m_caption = caption;
        setAccessibleName(caption);
        updateGeometry();
        update();
    }
    QString caption() const { return m_caption; }

    QSize sizeHint() const override
    {
        const QFontMetrics metrics(captionFont());
        const int width = 24 + 14 + 8 + metrics.horizontalAdvance(m_caption) + 24;
        const int height = 12 + std::max(metrics.height(), 14) + 12;
        return QSize(width, height).grownBy(kShadowMargins);
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (!isEnabled())
            painter.setOpacity(0.5);
        const QColor accent = ThemeManager::themeAccent();
        const QRectF capsule = QRectF(rect().marginsRemoved(kShadowMargins)).adjusted(0.5, 0.5, -0.5, -0.5);
        const double radius = capsule.height() / 2;

        // Shadow: the accent at 0.3, 4 px down, blurred by widening rings.
        for (int i = 8; i >= 1; --i) {
            QPainterPath ring;
            ring.addRoundedRect(capsule.translated(0, 4).adjusted(-i / 2.0, -i / 2.0, i / 2.0, i / 2.0),
                radius + i / 2.0, radius + i / 2.0);
            painter.fillPath(ring, palette::withOpacity(accent, 0.3 * (1.0 - i / 9.0) / 4.0));
        }
        QPainterPath shape;
        shape.addRoundedRect(capsule, radius, radius);
        QLinearGradient fill(capsule.topLeft(), capsule.bottomRight());
        fill.setColorAt(0, accent);
        fill.setColorAt(1, palette::withOpacity(accent, 0.85));
        painter.fillPath(shape, fill);
        painter.setPen(QPen(palette::withOpacity(Qt::white, 0.15), 1));
        painter.drawPath(shape);

        const QFont font = captionFont();
        const QFontMetrics metrics(font);
        const int contentWidth = 14 + 8 + metrics.horizontalAdvance(m_caption);
        const double left = capsule.center().x() - contentWidth / 2.0;
        // The caption sits mid-gradient, where the fill is the accent at about 0.92 over the screen.
        const QColor ink
            = palette::textOn(palette::over(palette::withOpacity(accent, 0.92), palette::secondaryBackground()));
        symbols::paint(painter, QStringLiteral("plus"), QRectF(left, capsule.center().y() - 7, 14, 14), ink);
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(QRectF(left + 22, capsule.top(), metrics.horizontalAdvance(m_caption) + 2, capsule.height()),
            Qt::AlignLeft | Qt::AlignVCenter, m_caption);
    }

private:
    QFont captionFont() const { return pixelFont(font(), 15, QFont::DemiBold); }

    QString m_caption;
};

WelcomeView::WelcomeView(NotesListViewModel* viewModel, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
{
    setObjectName(QStringLiteral("welcomeView"));
    setMinimumWidth(340);

    // A pane too short for the content (a small screen at twice the scale) scrolls it rather than squeeze it; the
    // new-note menu's overlay still covers the whole view.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The view paints the background behind it.
    auto* scroll = makeColumnScrollArea(this);
    scroll->setObjectName(QStringLiteral("welcomeScroll"));
    auto* page = new QWidget;
    scroll->setWidget(page);
    page->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(24);
    column->addStretch(1);

    m_icon = new QLabel(this);
    m_icon->setFixedSize(64, 72); // 8 px of room under the glyph
    m_icon->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    column->addWidget(m_icon, 0, Qt::AlignHCenter);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(8);
    m_title = plainLabel(QString(), this);
    m_title->setObjectName(QStringLiteral("welcomeTitle"));
    m_title->setFont(pixelFont(font(), 26, QFont::Bold));
    m_title->setAlignment(Qt::AlignHCenter);
    m_title->setWordWrap(true);
    titles->addWidget(m_title);
    m_subtitle = plainLabel(QString(), this);
    m_subtitle->setObjectName(QStringLiteral("welcomeSubtitle"));
    m_subtitle->setFont(pixelFont(font(), 15, QFont::Medium));
    m_subtitle->setAlignment(Qt::AlignHCenter);
    m_subtitle->setWordWrap(true);
    titles->addWidget(m_subtitle);
    column->addLayout(titles);

    m_getStarted = new TintedBox(this);
    m_getStarted->setObjectName(QStringLiteral("welcomeGetStartedBox"));
    // Its height follows its width: wrapped lines make it taller in a narrow pane.
    m_getStarted->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
    auto* box = new QVBoxLayout(m_getStarted);
    box->setContentsMargins(60, 24, 60, 24);
    box->setSpacing(16);
    m_getStartedHeading = plainLabel(QStringLiteral("Get Started:"), m_getStarted);
    m_getStartedHeading->setFont(pixelFont(font(), 15, QFont::DemiBold));
    box->addWidget(m_getStartedHeading);
    auto* bullets = new QVBoxLayout;
    bullets->setSpacing(12);
    for (const QString& text :
        { QStringLiteral("Create your first note to get started"), QStringLiteral("Record audio with AI transcription"),
            QStringLiteral("Import YouTube videos or web pages") }) {
        auto* row = new QHBoxLayout;
        row->setSpacing(10);
        QLabel* label = new GetStartedLineLabel(text, m_getStarted);
        label->setFont(pixelFont(font(), 13, QFont::Normal));
        auto* dot = new QLabel(m_getStarted);
        dot->setFixedSize(6, 6);
        // The dot stands beside the first line, also when the line wraps.
        auto* dotColumn = new QVBoxLayout;
        dotColumn->setContentsMargins(0, (label->fontMetrics().height() - dot->height()) / 2, 0, 0);
        dotColumn->addWidget(dot);
        dotColumn->addStretch(1);
        row->addLayout(dotColumn);
        row->addWidget(label, 1);
        bullets->addLayout(row);
        m_bullets.append(std::make_pair(dot, label));
    }
    box->addLayout(bullets);
    column->addWidget(m_getStarted, 0, Qt::AlignHCenter);

    m_buttonLabel = new CapsuleLabel;
    m_button = new NewNoteMenuButton(m_buttonLabel, true, this);
    m_button->setObjectName(QStringLiteral("welcomeNewNoteButton"));
    m_button->setCard(CapsuleLabel::kShadowMargins, -1);
    m_button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    column->addWidget(m_button, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // The button moves when the screen changes around it (the get-started box comes or goes with the notes) only
    // at the layout's next pass, and with the page when it scrolls: an open menu follows it there.
    m_button->installEventFilter(this);
    page->installEventFilter(this);
    connect(m_button, &QAbstractButton::clicked, this, &WelcomeView::handleNewNoteTap);

    m_overlay = new WelcomeNewNoteOverlay(this);
    m_overlay->setMenuMargins(NewNoteOptionsPopoverView::kShadowMargins);
    m_menu = new NewNoteOptionsPopoverView;
    m_overlay->setContent(m_menu);
    connect(m_menu, &NewNoteOptionsPopoverView::recordAndTranscribeChosen, this, [this] {
        if (m_viewModel)
            NewNoteFlow::startNewRecordingNoteTask(*m_viewModel);
        m_overlay->closeImmediately();
    });
    connect(m_menu, &NewNoteOptionsPopoverView::importYouTubeChosen, this, [this] {
        m_overlay->closeImmediately();
        emit importYouTubeRequested();
    });
    connect(m_menu, &NewNoteOptionsPopoverView::importWebPageChosen, this, [this] {
        m_overlay->closeImmediately();
        emit importWebPageRequested();
    });

    if (m_viewModel) {
        connect(m_viewModel, &NotesListViewModel::isTranscriptionPausedChanged, this, &WelcomeView::updateAvailability);
        if (ProcessTapRecorder* recorder = m_viewModel->recorder())
            connect(recorder, &ProcessTapRecorder::isRecordingChanged, this, &WelcomeView::updateAvailability);
    }
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &WelcomeView::applyTheme);
    applyMode();
    applyTheme();
    updateAvailability();
}

WelcomeView::~WelcomeView() = default;

void WelcomeView::setHasNotes(bool hasNotes)
{
    if (m_hasNotes == hasNotes)
        return;
    m_hasNotes = hasNotes;
    applyMode();
}

bool WelcomeView::canCreateNewNote() const
{
    return m_viewModel && !m_viewModel->isRecordingSessionActive();
}

void WelcomeView::handleNewNoteTap()
{
    if (!canCreateNewNote())
        return;
    switch (NewNoteFlow::tapAction()) {
    case NewNoteFlow::TapAction::askHowPlusWorks:
        if (m_setupPrompt && m_setupPrompt->isVisible())
            return;
        m_setupPrompt = NewNoteFlow::showSetupPrompt(this, [self = QPointer<WelcomeView>(this)](auto choice) {
            // The answer is kept, but a recording that started while the question was open (a meeting's, say) is
            // not cut off by it.
            if (!self || !self->canCreateNewNote())
                return;
            if (choice == NewNoteFlow::SetupChoice::startRecordingImmediately && self->m_viewModel)
                NewNoteFlow::startNewRecordingNoteTask(*self->m_viewModel);
            else if (choice == NewNoteFlow::SetupChoice::showOptions)
                self->showNewNoteOptions();
        });
        return;
    case NewNoteFlow::TapAction::startRecording:
        NewNoteFlow::startNewRecordingNoteTask(*m_viewModel);
        return;
    case NewNoteFlow::TapAction::showOptions:
        showNewNoteOptions();
        return;
    }
}

void WelcomeView::showNewNoteOptions()
{
    updateButtonFrame();
    m_overlay->present();
}

bool WelcomeView::isShowingNewNoteOptions() const
{
    return m_overlay->isPresented();
}

void WelcomeView::updateButtonFrame()
{
    // The frame of the capsule itself, lowered by the room under the menu's card for its shadow, so the
    // card (not its shadow) ends 12 px above the capsule.
    const QRect capsule
        = QRect(m_button->mapTo(this, QPoint(0, 0)), m_button->size()).marginsRemoved(CapsuleLabel::kShadowMargins);
    m_overlay->setButtonFrame(capsule.translated(0, NewNoteOptionsPopoverView::kShadowMargins.bottom()));
}

void WelcomeView::updateAvailability()
{
    const bool available = canCreateNewNote();
    // Disabled while it has the keyboard (in a window in the background too), the button would pass it on
    // to the notes list's search field, where the next keys would search: the pane around it keeps it.
    if (!available && parentWidget())
        keepKeyboardFrom(m_button, parentWidget());
    m_button->setEnabled(available);
    // An open menu would still offer "Record & Transcribe", which cuts the running recording off.
    if (!available && m_overlay->isPresented())
        m_overlay->closeImmediately();
}

void WelcomeView::applyMode()
{
    m_title->setText(m_hasNotes ? QStringLiteral("Select a note") : QStringLiteral("Welcome to Pendra"));
    m_subtitle->setText(m_hasNotes ? QStringLiteral("Choose a note from the list to view or edit")
                                   : QStringLiteral("Show up. Leave the notes to us."));
    m_getStarted->setVisible(!m_hasNotes);
    m_buttonLabel->setCaption(m_hasNotes ? QStringLiteral("New Note") : QStringLiteral("Create Your First Note"));
    m_button->setAccessibleName(m_buttonLabel->caption());
    m_button->updateGeometry();
    if (m_overlay->isPresented())
        updateButtonFrame();
}

void WelcomeView::applyTheme()
{
    const QColor accent = ThemeManager::themeAccent();
    const qreal ratio = devicePixelRatioF();
    m_icon->setPixmap(symbols::pixmap(QStringLiteral("note-text"), 64, accent, ratio));
    setTextColor(m_title, palette::primaryText());
    setTextColor(m_subtitle, palette::secondaryText());
    setTextColor(m_getStartedHeading, palette::primaryText());
    QPixmap dot(QSize(6, 6) * ratio);
    dot.setDevicePixelRatio(ratio);
    dot.fill(Qt::transparent);
    {
        QPainter painter(&dot);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(accent);
        painter.drawEllipse(QRectF(0, 0, 6, 6));
    }
    for (const auto& [bullet, label] : m_bullets) {
        bullet->setPixmap(dot);
        setTextColor(label, palette::secondaryText());
    }
    m_button->update();
    update();
}

void WelcomeView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette::secondaryBackground());
}

void WelcomeView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The notes list keeps this screen while a note is shown; a menu left open would come back with it.
    if (!event->spontaneous() && m_overlay->isPresented())
        m_overlay->closeImmediately();
}

bool WelcomeView::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Move && m_overlay && m_overlay->isPresented()
        && (watched == m_button || watched == m_button->parentWidget()))
        updateButtonFrame();
    return QWidget::eventFilter(watched, event);
}

void WelcomeView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (m_overlay->isPresented())
        updateButtonFrame();
}

} // namespace pendra
