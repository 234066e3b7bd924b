/*
 * Centres a spinner and a caption between two equal stretches, over a background it paints itself.
 * The caption's colour sits in a style sheet that has to be renewed when the theme changes, while
 * the background colour is read afresh at each paint and needs only a repaint.
 */
#include "ui/new_note/AudioInitializingView.h"

#include "ui/common/LoadingSpinner.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace pendra {

AudioInitializingView::AudioInitializingView(QWidget* parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("audioInitializingView"));
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(20);
    layout->addStretch();
    m_spinner = new LoadingSpinner(this);
    layout->addWidget(m_spinner, 0, Qt::AlignHCenter);
    auto* text = new QLabel(QStringLiteral("Loading..."), this);
    text->setObjectName(QStringLiteral("audioInitializingText"));
    text->setTextFormat(Qt::PlainText);
    QFont font = QApplication::font();
    font.setPixelSize(15);
    font.setWeight(QFont::DemiBold);
    text->setFont(font);
    layout->addWidget(text, 0, Qt::AlignHCenter);
    layout->addStretch();
    // The label is a child of this view, and the view as context ends the connection with it, so
    // the captured pointer stays valid.
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, [this, text] {
        text->setStyleSheet(QStringLiteral("color: %1;").arg(palette::css(palette::secondaryText())));
        update();
    });
    // The signal reports only later changes; the first colour is set here.
    text->setStyleSheet(QStringLiteral("color: %1;").arg(palette::css(palette::secondaryText())));
}

void AudioInitializingView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette::background());
}

} // namespace pendra
