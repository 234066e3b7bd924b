#pragma once

#include "ui/common/ThemeManager.h"

#include <QScopeGuard>

namespace pendra::test {

// Gives the app an accent and light or dark for the length of one test: the guard returned puts the default look
// (Purple, light) back, also when the test fails half-way.
[[nodiscard]] inline auto useLook(ThemeManager::ThemeColor accent, bool dark)
{
    ThemeManager::shared().setCurrentThemeColor(accent);
    ThemeManager::shared().setCurrentAppearanceMode(
        dark ? ThemeManager::AppearanceMode::dark : ThemeManager::AppearanceMode::light);
    return qScopeGuard([] {
        ThemeManager::shared().setCurrentThemeColor(ThemeManager::ThemeColor::purple);
        ThemeManager::shared().setCurrentAppearanceMode(ThemeManager::AppearanceMode::light);
    });
}

} // namespace pendra::test
