#include "ui/recording_widget/RecordingWidgetView.h"

#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/RecordingIndicator.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"
#include "ui/recording_widget/RecordingWidgetViewModel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace pendra {

namespace {

    using palette::withOpacity;

    constexpr int kTimeWidth = 50;

    // A divider that paints itself in the border colour of the current appearance.
    class Divider : public QWidget {
    public:
        using QWidget::QWidget;

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            const QColor border = ThemeManager::isDarkMode() ? ThemeManager::darkBorder() : ThemeManager::lightBorder();
            painter.fillRect(rect(), withOpacity(border, 0.35));
        }
    };

} // namespace

RecordingWidgetStopButton::RecordingWidgetStopButton(QWidget* parent)
    : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("recordingWidgetStopButton"));
    setText(tr("Stop"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::NoFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize RecordingWidgetStopButton::sizeHint() const
{
    const QFontMetrics metrics(pixelFont(13, QFont::DemiBold));
    // Symbol 12, gap 6, the label, padding 12 on the sides and 7 above and below, and room for the shadow below,
    // kept above too so that the capsule itself stands centred.
    const int width = 12 + 6 + metrics.horizontalAdvance(text()) + 24;
    const int height = std::max(12, metrics.height()) + 14;
    return QSize(width, height + 4);
}

void RecordingWidgetStopButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor accent = ThemeManager::themeAccent();
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 2.5, -0.5, -2.5);
    const double radius = capsule.height() / 2;
    // The accent glow below the capsule, two points down.
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(accent, isDown() ? 0.2 : 0.3));
    painter.drawRoundedRect(capsule.translated(0, 2).adjusted(-0.5, 0, 0.5, 0.5), radius, radius);
    const QColor fill = isDown() ? accent.darker(115) : accent;
    const QColor ink = palette::textOn(fill);
    painter.setBrush(fill);
    painter.drawRoundedRect(capsule, radius, radius);

    const QFont font = pixelFont(13, QFont::DemiBold);
    const QFontMetricsF metrics(font);
    const double contentWidth = 12 + 6 + metrics.horizontalAdvance(text());
    double x = capsule.center().x() - contentWidth / 2;
    const double symbol = 12;
    symbols::paint(painter, QStringLiteral("stop"), QRectF(x, capsule.center().y() - symbol / 2, symbol, symbol), ink);
    x += 12 + 6;
    painter.setPen(ink);
    painter.setFont(font);
    painter.drawText(
        QRectF(x, capsule.top(), contentWidth, capsule.height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

RecordingWidgetView::RecordingWidgetView(
    RecordingWidgetViewModel* viewModel, std::function<void()> onWidgetTapped, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_onWidgetTapped(std::move(onWidgetTapped))
{
    setObjectName(QStringLiteral("recordingWidgetView"));
    // The capsule itself takes clicks but paints no text of its own.
    setAccessibleName(QStringLiteral("Recording"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(220, 48);

    auto* row = new QHBoxLayout(this);
    // Every element is centred in the widget's height, so the row keeps no margin above and below: 10 px there
    // would squeeze Stop, whose label and padding need more than the 28 px left, into a slimmer capsule.
    row->setContentsMargins(14, 0, 10, 0);
    row->setSpacing(10);

    m_indicator = new RecordingIndicator(this);
    m_indicator->setObjectName(QStringLiteral("recordingWidgetIndicator"));
    m_indicator->setSize(22);
    m_indicator->setIsPaused(false);
    m_indicator->setAlwaysShowBars(false);
    m_indicator->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_indicator, 0, Qt::AlignVCenter);

    m_divider = new Divider(this);
    m_divider->setObjectName(QStringLiteral("recordingWidgetDivider"));
    m_divider->setFixedSize(1, 18);
    m_divider->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_divider, 0, Qt::AlignVCenter);

    m_time = new QLabel(this);
    m_time->setObjectName(QStringLiteral("recordingWidgetTime"));
    m_time->setTextFormat(Qt::PlainText);
    m_time->setFont(pixelFont(13, QFont::Medium));
    m_time->setFixedWidth(kTimeWidth);
    m_time->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_time->setAttribute(Qt::WA_TransparentForMouseEvents);
    row->addWidget(m_time, 0, Qt::AlignVCenter);

    row->addStretch(1);

    m_stop = new RecordingWidgetStopButton(this);
    row->addWidget(m_stop, 0, Qt::AlignVCenter);
    connect(m_stop, &QAbstractButton::clicked, this, [this] {
        if (m_viewModel)
            m_viewModel->stopRecording();
    });

    if (m_viewModel)
        connect(m_viewModel, &RecordingWidgetViewModel::changed, this, &RecordingWidgetView::refresh);
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &RecordingWidgetView::applyTheme);
    applyTheme();
    refresh();
}

QString RecordingWidgetView::formattedElapsedTime(double seconds)
{
    const qint64 whole = std::isfinite(seconds) && seconds > 0 ? qint64(seconds) : 0;
    return QStringLiteral("%1m %2s").arg(whole / 60).arg(whole % 60);
}

void RecordingWidgetView::refresh()
{
    if (!m_viewModel)
        return;
    m_indicator->setAppIcon(m_viewModel->appIcon());
    m_indicator->setIsRecording(m_viewModel->isRecording());
    m_indicator->setAudioLevel(m_viewModel->audioLevel());
    const QString time = formattedElapsedTime(m_viewModel->elapsedTime());
    if (m_time->text() != time) {
        m_time->setText(time);
        // Fifty pixels hold a short time; in a wide font a longer one ("12m 34s") widens the label into the free
        // space before Stop rather than losing its last characters.
        const int width = std::max(kTimeWidth, m_time->fontMetrics().horizontalAdvance(time));
        if (m_time->minimumWidth() != width)
            m_time->setFixedWidth(width);
    }
}

void RecordingWidgetView::applyTheme()
{
    QPalette palette = m_time->palette();
    palette.setColor(QPalette::WindowText,
        ThemeManager::isDarkMode() ? ThemeManager::darkPrimaryText() : ThemeManager::lightPrimaryText());
    m_time->setPalette(palette);
    update();
}

void RecordingWidgetView::paintEvent(QPaintEvent*)
{
    // The capsule is drawn once per look and reused: the level bars repaint their corner 60 times a
    // second, and the see-through window repaints what lies under them each time.
    const bool dark = ThemeManager::isDarkMode();
    const bool translucent = window() && window()->testAttribute(Qt::WA_TranslucentBackground);
    const qreal ratio = devicePixelRatioF();
    if (m_background.isNull() || m_backgroundDark != dark || m_backgroundTranslucent != translucent
        || m_background.devicePixelRatio() != ratio || m_background.deviceIndependentSize() != QSizeF(size())) {
        m_background = QPixmap(size() * ratio);
        m_background.setDevicePixelRatio(ratio);
        m_background.fill(Qt::transparent);
        QPainter cache(&m_background);
        paintCapsule(cache, dark, translucent);
        m_backgroundDark = dark;
        m_backgroundTranslucent = translucent;
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, m_background);
}

void RecordingWidgetView::paintCapsule(QPainter& painter, bool dark, bool translucent) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = capsule.height() / 2;
    const QColor fill = dark ? ThemeManager::darkSecondaryBackground() : ThemeManager::lightSecondaryBackground();
    const QColor border = dark ? ThemeManager::darkBorder() : ThemeManager::lightBorder();
    // Without a compositor the window cannot be see-through: the fill is then drawn solid.
    painter.setPen(QPen(withOpacity(border, 0.25), 1));
    painter.setBrush(withOpacity(fill, translucent ? 0.92 : 1.0));
    painter.drawRoundedRect(capsule, radius, radius);
}

void RecordingWidgetView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_dragging = false;
    m_pressGlobal = event->globalPosition().toPoint();
    event->accept();
}

void RecordingWidgetView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed)
        return;
    const QPoint global = event->globalPosition().toPoint();
    if (!m_dragging && (global - m_pressGlobal).manhattanLength() >= QApplication::startDragDistance()) {
        m_dragging = true;
        emit dragStarted(m_pressGlobal);
    }
    if (m_dragging)
        emit dragMoved(global);
    event->accept();
}

void RecordingWidgetView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !m_pressed)
        return;
    const bool wasDrag = m_dragging;
    m_pressed = false;
    m_dragging = false;
    event->accept();
    if (!wasDrag && rect().contains(event->position().toPoint()) && m_onWidgetTapped)
        m_onWidgetTapped();
}

} // namespace pendra
