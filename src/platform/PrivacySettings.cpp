#include "platform/PrivacySettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace pendra {

const QList<SettingsProgram>& soundSettingsPrograms()
{
    static const QList<SettingsProgram> programs {
        { QStringLiteral("gnome-control-center"), { QStringLiteral("sound") } },
        { QStringLiteral("systemsettings"), { QStringLiteral("kcm_pulseaudio") } },
        { QStringLiteral("cinnamon-settings"), { QStringLiteral("sound") } },
        { QStringLiteral("mate-volume-control"), {} },
        { QStringLiteral("pavucontrol"), {} },
    };
    return programs;
}

void openPrivacySettings(const QList<SettingsProgram>& chain)
{
    for (const SettingsProgram& entry : chain) {
        // Only programs found on the search path are started; a name is never handed to a shell.
        const QString path = QStandardPaths::findExecutable(entry.program);
        if (path.isEmpty())
            continue;
        if (QProcess::startDetached(path, entry.arguments))
            return;
    }
}

} // namespace pendra
