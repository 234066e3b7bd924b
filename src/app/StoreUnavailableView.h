#pragma once

#include <QWidget>

class QLabel;
class QPushButton;

namespace pendra {

class SharedPersistenceController;

// What the signed-in window shows in place of the notes list while the note store could not be opened: that
// the notes did not open and why, that the file is left as it is, and the ways on (the repair of a damaged
// file, and Quit). An empty list would pass for having no notes, and what the user made in it could never be
// saved.
class StoreUnavailableView : public QWidget {
    Q_OBJECT
public:
    explicit StoreUnavailableView(SharedPersistenceController& persistence, QWidget* parent = nullptr);

    // What the message says for the store's health now.
    QString message() const;

signals:
    void repairRequested();
    void quitRequested();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    void applyTheme();

    SharedPersistenceController& m_persistence;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QPushButton* m_repair = nullptr;
    QPushButton* m_quit = nullptr;
};

} // namespace pendra
