#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace pendra {

// A settings program and the arguments that open its sound page.
struct SettingsProgram {
    QString program;
    QStringList arguments;
    // The desktops (names as in XDG_CURRENT_DESKTOP) the program agrees to run under; empty means any.
    QStringList desktops = {};
};

// The desktops' own sound settings (GNOME, Plasma, Cinnamon, MATE), then pavucontrol.
const QList<SettingsProgram>& soundSettingsPrograms();

// Brings the user to the settings that decide what we may capture: starts the programs of chain in
// order, each directly (never through a shell), until one starts; a program bound to other desktops than
// the current one is passed over. Reports nothing; when none starts, nothing happens.
void openPrivacySettings(const QList<SettingsProgram>& chain = soundSettingsPrograms());

} // namespace pendra
