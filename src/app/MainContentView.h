#pragma once

#include <QWidget>

class QNetworkAccessManager;

namespace pendra {

class PendraAppDelegate;
class RootView;
class SharedAuthManager;

// The main window's content while someone is signed in: the root view on the palette's background,
// given the services the application delegate owns.
class MainContentView : public QWidget {
    Q_OBJECT
public:
    MainContentView(PendraAppDelegate& appDelegate, SharedAuthManager& authManager, QWidget* parent = nullptr);

    RootView* rootView() const { return m_rootView; }
    // Once: showing the window again does not start the screen again.
    void appear();
    void disappear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RootView* m_rootView = nullptr;
    bool m_appeared = false;
};

} // namespace pendra
