#include "platform/SecretLibrary.h"

#include "platform/DynamicLibrary.h"

#include <QLoggingCategory>

#include <mutex>

namespace pendra {

namespace {
    Q_LOGGING_CATEGORY(lcSecretLibrary, "pendra.platform.keychain.library")

    std::mutex g_fileNameMutex;
    QString g_fileName = QLatin1String(SecretLibrary::kDefaultFileName);

    QString configuredFileName()
    {
        std::lock_guard lock(g_fileNameMutex);
        return g_fileName;
    }

    // Made once, never unloaded.
    struct Loaded {
        DynamicLibrary library { configuredFileName() };
        SecretLibrary functions;
        bool complete = library.isLoaded();
        QString error;

        Loaded()
        {
#define PENDRA_SECRET_RESOLVE(member, function) complete = library.resolve(functions.member, #function) && complete;
            PENDRA_SECRET_FUNCTIONS(PENDRA_SECRET_RESOLVE)
#undef PENDRA_SECRET_RESOLVE
            if (!complete) {
                error = library.errorString();
                qCWarning(lcSecretLibrary).noquote()
                    << "The keyring cannot be reached, so the sign-in will not be kept after the application quits:"
                    << error;
            }
        }
    };

    const Loaded& loaded()
    {
        static const Loaded instance;
        return instance;
    }
} // namespace

const SecretLibrary* SecretLibrary::get()
{
    const Loaded& l = loaded();
    return l.complete ? &l.functions : nullptr;
}

QString SecretLibrary::loadError()
{
    return loaded().error;
}

void SecretLibrary::setFileName(const QString& fileName)
{
    std::lock_guard lock(g_fileNameMutex);
    g_fileName = fileName;
}

} // namespace pendra
