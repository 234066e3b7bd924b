/*
 * Opens the PulseAudio client library on demand and fills a table with pointers to its functions.
 * The static methods all forward to one LazyLibrary shared by the whole process. It is given the
 * default file name, a callback that looks the functions up and a callback that logs why opening
 * failed.
 */
#include "platform/PulseLibrary.h"

#include "platform/DynamicLibrary.h"

#include <QLoggingCategory>

namespace pendra {

namespace {
    Q_LOGGING_CATEGORY(lcPulseLibrary, "pendra.platform.pulseaudio.library")

    LazyLibrary<PulseLibrary>& pulseLibrary()
    {
        static LazyLibrary<PulseLibrary> instance(
            PulseLibrary::kDefaultFileName,
            [](DynamicLibrary& library, PulseLibrary& functions) {
                bool complete = true;
// The lookup stands before && so that it still runs once complete is false; the other way round,
// one missing function would leave the later ones untried.
#define PENDRA_PULSE_RESOLVE(name) complete = library.resolve(functions.name, "pa_" #name) && complete;
                PENDRA_PULSE_FUNCTIONS(PENDRA_PULSE_RESOLVE)
#undef PENDRA_PULSE_RESOLVE
                return complete;
            },
            [](const QString& error) {
                qCWarning(lcPulseLibrary).noquote() << "The sound server cannot be reached:" << error;
            });
        return instance;
    }
} // namespace

const PulseLibrary* PulseLibrary::get()
{
    return pulseLibrary().get();
}

QString PulseLibrary::loadError()
{
    return pulseLibrary().loadError();
}

void PulseLibrary::setFileName(const QString& fileName)
{
    pulseLibrary().setFileName(fileName);
}

} // namespace pendra
