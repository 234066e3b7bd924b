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
    void appear();
    void disappear();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    RootView* m_rootView = nullptr;
};

} // namespace pendra
