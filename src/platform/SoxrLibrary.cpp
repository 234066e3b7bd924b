/*
 * Opens the resampling library on first use and fills a table with its functions. The static
 * methods go through one shared LazyLibrary, built from the default file name, a lookup callback
 * and a callback that logs the failure.
 */
#include "platform/SoxrLibrary.h"

#include "platform/DynamicLibrary.h"

#include <QLoggingCategory>

namespace pendra {

namespace {
    Q_LOGGING_CATEGORY(lcSoxrLibrary, "pendra.platform.soxr.library")

    LazyLibrary<SoxrLibrary>& soxrLibrary()
    {
        static LazyLibrary<SoxrLibrary> instance(
            SoxrLibrary::kDefaultFileName,
            [](DynamicLibrary& library, SoxrLibrary& functions) {
                bool complete = true;
// Names may differ: destroy is filled from "soxr_delete", since delete is a C++ keyword. Looking
// up before && keeps one failure from skipping the rest.
#define PENDRA_SOXR_RESOLVE(member, function) complete = library.resolve(functions.member, #function) && complete;
                PENDRA_SOXR_FUNCTIONS(PENDRA_SOXR_RESOLVE)
#undef PENDRA_SOXR_RESOLVE
                return complete;
            },
            [](const QString& error) { qCWarning(lcSoxrLibrary).noquote() << "Audio cannot be resampled:" << error; });
        return instance;
    }
} // namespace

const SoxrLibrary* SoxrLibrary::get()
{
    return soxrLibrary().get();
}

QString SoxrLibrary::loadError()
{
    return soxrLibrary().loadError();
}

void SoxrLibrary::setFileName(const QString& fileName)
{
    soxrLibrary().setFileName(fileName);
}

} // namespace pendra
