#include "platform/PulseLibrary.h"

#include "platform/DynamicLibrary.h"

#include <QLoggingCategory>

#include <mutex>

namespace pendra {

namespace {
    Q_LOGGING_CATEGORY(lcPulseLibrary, "pendra.platform.pulseaudio.library")

    std::mutex g_fileNameMutex;
    QString g_fileName = QLatin1String(PulseLibrary::kDefaultFileName);

    QString configuredFileName()
    {
        std::lock_guard lock(g_fileNameMutex);
        return g_fileName;
    }

    // Made once, never unloaded.
    struct Loaded {
        DynamicLibrary library { configuredFileName() };
        PulseLibrary functions;
        bool complete = library.isLoaded();
        QString error;

        Loaded()
        {
#define PENDRA_PULSE_RESOLVE(name) complete = library.resolve(functions.name, "pa_" #name) && complete;
            PENDRA_PULSE_FUNCTIONS(PENDRA_PULSE_RESOLVE)
#undef PENDRA_PULSE_RESOLVE
            if (!complete) {
                error = library.errorString();
                qCWarning(lcPulseLibrary).noquote() << "The sound server cannot be reached:" << error;
            }
        }
    };

    const Loaded& loaded()
    {
        static const Loaded instance;
        return instance;
    }
} // namespace

const PulseLibrary* PulseLibrary::get()
{
    const Loaded& l = loaded();
    return l.complete ? &l.functions : nullptr;
}

QString PulseLibrary::loadError()
{
    return loaded().error;
}

void PulseLibrary::setFileName(const QString& fileName)
{
    std::lock_guard lock(g_fileNameMutex);
    g_fileName = fileName;
}

} // namespace pendra
