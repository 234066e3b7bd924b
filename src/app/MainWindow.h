#pragma once

#include <QMainWindow>

namespace pendra {

class SharedPersistenceController;

// The application's main window; its content comes with the app shell. Until then it reports the
// store's state in its status bar, so a store that fails to load is never silent.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(SharedPersistenceController& persistence, QWidget* parent = nullptr);

private:
    void showStoreState();

    SharedPersistenceController& m_persistence;
};

} // namespace pendra
