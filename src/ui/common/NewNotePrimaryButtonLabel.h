#pragma once

#include <QString>
#include <QWidget>

namespace pendra {

// The primary entry of the new-note menus: an accent card with a microphone badge, a title, a
// subtitle and a waveform glyph ("Record & Transcribe" / "Capture audio and transcribe"). Its colours
// do not depend on light or dark; long texts stay on one line and are cut at their end.
class NewNotePrimaryButtonLabel : public QWidget {
    Q_OBJECT
public:
    // Room around the card for its shadow.
    static constexpr QMargins kShadowMargins { 4, 1, 4, 7 };

    NewNotePrimaryButtonLabel(const QString& title, const QString& subtitle, QWidget* parent = nullptr);

    QString title() const { return m_title; }
    QString subtitle() const { return m_subtitle; }
    // The card itself, without the shadow's room.
    QRect cardRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_title;
    QString m_subtitle;
};

} // namespace pendra
