#pragma once

#include <QMainWindow>

namespace pendra {

// The application's main window; its content comes with the app shell.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
};

} // namespace pendra
