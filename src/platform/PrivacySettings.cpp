#include "platform/PrivacySettings.h"

#include <QProcess>
#include <QStandardPaths>

namespace pendra {

const QList<SettingsProgram>& soundSettingsPrograms()
{
    static const QList<SettingsProgram> programs {
        // It exits at once under any other desktop, often installed beside another desktop's own settings.
        { QStringLiteral("gnome-control-center"), { QStringLiteral("sound") },
            { QStringLiteral("GNOME"), QStringLiteral("Unity") } },
        { QStringLiteral("systemsettings"), { QStringLiteral("kcm_pulseaudio") } },
        { QStringLiteral("cinnamon-settings"), { QStringLiteral("sound") } },
        { QStringLiteral("mate-volume-control"), {} },
        { QStringLiteral("pavucontrol"), {} },
    };
    return programs;
}

namespace {

    bool runsUnderCurrentDesktop(const SettingsProgram& entry)
    {
        if (entry.desktops.isEmpty())
            return true;
        const QStringList current = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'));
        for (const QString& desktop : current) {
            if (entry.desktops.contains(desktop, Qt::CaseInsensitive))
                return true;
        }
        return false;
    }

} // namespace

void openPrivacySettings(const QList<SettingsProgram>& chain)
{
    for (const SettingsProgram& entry : chain) {
        if (!runsUnderCurrentDesktop(entry))
            continue;
        // Only programs found on the search path are started; a name is never handed to a shell.
        const QString path = QStandardPaths::findExecutable(entry.program);
        if (path.isEmpty())
            continue;
        if (QProcess::startDetached(path, entry.arguments))
            return;
    }
}

} // namespace pendra
