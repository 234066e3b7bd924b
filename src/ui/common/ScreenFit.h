#pragma once

#include <QSize>

class QWidget;

namespace pendra::screen_fit {

// Keeps a window, and its least size, within the free area of the screen it is on: a short screen at twice the
// scale (a 1366×768 display shown as 683×384) has less room than a window's usual least size, which would leave
// part of the window, and what is in it, out of reach. Called before the window shows.
void fit(QWidget& window, QSize leastSize);

// Fits the shown window again, now that its frame is known, and each time it moves to another screen; called
// when it shows.
void follow(QWidget& window, QSize leastSize);

} // namespace pendra::screen_fit
