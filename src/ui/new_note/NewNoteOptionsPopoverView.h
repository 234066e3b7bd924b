#pragma once

#include <QWidget>

class QLabel;

namespace pendra {

class NewNoteMenuButton;

// The new-note menu: a "New Note" header over three entries, "Record & Transcribe" (accent card),
// "Import YouTube" and "Import Web Page", on a rounded card 300 px wide with a soft shadow. The note
// screen shows it below its "+" button, the welcome screen above its button; the menu only reports the
// choice, the host acts on it (starts the recording, opens a sheet) and closes the menu.
class NewNoteOptionsPopoverView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kCardWidth = 300;
    // Room around the card for its shadow; the widget is the card plus these margins.
    static constexpr QMargins kShadowMargins { 14, 8, 14, 20 };

    explicit NewNoteOptionsPopoverView(QWidget* parent = nullptr);

    NewNoteMenuButton* recordButton() const { return m_record; }
    NewNoteMenuButton* youTubeButton() const { return m_youTube; }
    NewNoteMenuButton* webPageButton() const { return m_webPage; }
    // The card, without the shadow's room.
    QRect cardRect() const;

signals:
    void recordAndTranscribeChosen();
    void importYouTubeChosen();
    void importWebPageChosen();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTheme();

    QLabel* m_header = nullptr;
    NewNoteMenuButton* m_record = nullptr;
    NewNoteMenuButton* m_youTube = nullptr;
    NewNoteMenuButton* m_webPage = nullptr;
};

} // namespace pendra
