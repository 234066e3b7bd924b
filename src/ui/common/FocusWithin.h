#pragma once

class QWidget;

namespace pendra {

// Moves the keyboard focus to the next (or, with next false, the previous) control inside container that
// takes Tab focus, going round at either end, and returns it; nullptr when container holds none. An
// overlay that covers the screen behind it keeps Tab inside itself this way, so typing never lands in a
// hidden control and Return and Escape keep answering in the overlay.
QWidget* focusNextWithin(QWidget* container, bool next);

// Before leaving is hidden or removed: if it, or a control inside it, holds its window's keyboard (also while
// the window is not active), keeper takes it. Otherwise Qt hands the keyboard on down the focus chain, round to
// the notes list's search field, where the next keys typed would filter the list.
void keepKeyboardFrom(const QWidget* leaving, QWidget* keeper);

} // namespace pendra
