#pragma once

class QWidget;

namespace pendra::keyboard_focus {

// The name of the property that is true while a tracked widget has keyboard focus.
inline constexpr const char* kProperty = "keyboardFocus";

// Keeps widget's "keyboardFocus" property true while it holds focus that came from the keyboard (Tab,
// a shortcut, the program) and false otherwise, and restyles it on each change, so its style sheet can
// draw a focus ring with QPushButton[keyboardFocus="true"]. A click that gives the focus lights no
// ring, as with the app's painted controls. Tracking a widget again changes nothing.
void track(QWidget* widget);

// Whether widget holds focus that came from the keyboard, for painted controls that draw their own ring.
bool showsRing(const QWidget* widget);

} // namespace pendra::keyboard_focus
