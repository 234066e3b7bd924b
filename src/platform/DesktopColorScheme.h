#pragma once

namespace pendra {

// What the desktop says about light and dark, as its settings portal numbers it (0, 1, 2).
enum class DesktopColorScheme { noPreference, preferDark, preferLight };

} // namespace pendra
