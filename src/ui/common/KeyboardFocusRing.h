#pragma once

class QColor;
class QPainter;
class QRectF;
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

// Strokes the ring of a painted control: 2 px wide, just inside bounds, with corners of radius.
void paintRing(QPainter& painter, const QRectF& bounds, double radius, const QColor& colour);

// Tracks widget and draws the ring over it in the accent colour, for a control whose own look draws no
// ring (a plain tool button, a list): while lit, a child covers it that the mouse goes through and that
// paints only the ring.
void ringOver(QWidget* widget, double radius);

} // namespace pendra::keyboard_focus
