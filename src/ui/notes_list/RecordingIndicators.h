#pragma once

#include <QAbstractButton>
#include <QWidget>

class QLabel;
class QVariantAnimation;

namespace pendra {

// A microphone disc with two rings that grow and fade once every 1.1 s while it is on screen: the mark
// of a running recording. Its layout size leaves room for the rings around the 24-pixel disc.
class ActiveRecordingIcon : public QWidget {
    Q_OBJECT
public:
    explicit ActiveRecordingIcon(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // 0 at rest, towards 1 as the rings grow and fade.
    qreal pulse() const { return m_pulse; }
    bool isPulsing() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVariantAnimation* m_animation = nullptr;
    qreal m_pulse = 0;
};

// The banner above the list while a new note is being recorded: the pulsing icon, "Transcription in
// progress" over the note's title (when that note is on screen) or "Click to jump back" and a return
// arrow. A click asks to select the recording note.
class ActiveRecordingBanner : public QAbstractButton {
    Q_OBJECT
public:
    explicit ActiveRecordingBanner(QWidget* parent = nullptr);
    // viewing: the recording note is among the selected notes; title: its display title.
    void setState(bool viewing, const QString& title);
    bool isViewingRecordingNote() const { return m_viewing; }
    QString secondLine() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTheme();
    ActiveRecordingIcon* m_icon = nullptr;
    QLabel* m_heading = nullptr;
    QLabel* m_detail = nullptr;
    QLabel* m_arrow = nullptr;
    bool m_viewing = false;
};

// Fills the list while the first sync pulls the notes in and the store is still empty.
class SyncingNotesPlaceholderView : public QWidget {
    Q_OBJECT
public:
    explicit SyncingNotesPlaceholderView(QWidget* parent = nullptr);
    bool isAnimating() const;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void applyTheme();
    class Ring;
    Ring* m_ring = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_text = nullptr;
    QWidget* m_progress = nullptr;
};

} // namespace pendra
