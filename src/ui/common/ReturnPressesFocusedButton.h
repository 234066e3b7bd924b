#pragma once

#include <QObject>

namespace pendra {

// Installed on the application object: Return or Enter on the focused push, tool or painted button
// presses it as Space does, as on the Linux desktops, instead of reaching the window's default button.
// Switches and check boxes leave Return to the window; text fields, editors and any other widget get
// their keys as before.
class ReturnPressesFocusedButton : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace pendra
