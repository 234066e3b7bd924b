#include "platform/SoxrLibrary.h"

#include "platform/DynamicLibrary.h"

#include <QLoggingCategory>

#include <mutex>

namespace pendra {

namespace {
    Q_LOGGING_CATEGORY(lcSoxrLibrary, "pendra.platform.soxr.library")

    std::mutex g_soxrFileNameMutex;
    QString g_soxrFileName = QLatin1String(SoxrLibrary::kDefaultFileName);

    QString configuredSoxrFileName()
    {
        std::lock_guard lock(g_soxrFileNameMutex);
        return g_soxrFileName;
    }

    // Made once, never unloaded.
    struct LoadedSoxr {
        DynamicLibrary library { configuredSoxrFileName() };
        SoxrLibrary functions;
        bool complete = library.isLoaded();
        QString error;

        LoadedSoxr()
        {
#define PENDRA_SOXR_RESOLVE(member, function) complete = library.resolve(functions.member, #function) && complete;
            PENDRA_SOXR_FUNCTIONS(PENDRA_SOXR_RESOLVE)
#undef PENDRA_SOXR_RESOLVE
            if (!complete) {
                error = library.errorString();
                qCWarning(lcSoxrLibrary).noquote() << "Audio cannot be resampled:" << error;
            }
        }
    };

    const LoadedSoxr& loadedSoxr()
    {
        static const LoadedSoxr instance;
        return instance;
    }
} // namespace

const SoxrLibrary* SoxrLibrary::get()
{
    const LoadedSoxr& l = loadedSoxr();
    return l.complete ? &l.functions : nullptr;
}

QString SoxrLibrary::loadError()
{
    return loadedSoxr().error;
}

void SoxrLibrary::setFileName(const QString& fileName)
{
    std::lock_guard lock(g_soxrFileNameMutex);
    g_soxrFileName = fileName;
}

} // namespace pendra
