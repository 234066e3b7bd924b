#include "platform/SecretLibrary.h"

#include "platform/DynamicLibrary.h"

#include <QLoggingCategory>

#include <mutex>

namespace pendra {

namespace {
    Q_LOGGING_CATEGORY(lcSecretLibrary, "pendra.platform.keychain.library")

    std::mutex g_secretFileNameMutex;
    QString g_secretFileName = QLatin1String(SecretLibrary::kDefaultFileName);

    QString configuredSecretFileName()
    {
        std::lock_guard lock(g_secretFileNameMutex);
        return g_secretFileName;
    }

    // Made once, never unloaded.
    struct LoadedSecretLibrary {
        DynamicLibrary library { configuredSecretFileName() };
        SecretLibrary functions;
        bool complete = library.isLoaded();
        QString error;

        LoadedSecretLibrary()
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

    const LoadedSecretLibrary& loadedSecretLibrary()
    {
        static const LoadedSecretLibrary instance;
        return instance;
    }
} // namespace

const SecretLibrary* SecretLibrary::get()
{
    const LoadedSecretLibrary& l = loadedSecretLibrary();
    return l.complete ? &l.functions : nullptr;
}

QString SecretLibrary::loadError()
{
    return loadedSecretLibrary().error;
}

void SecretLibrary::setFileName(const QString& fileName)
{
    std::lock_guard lock(g_secretFileNameMutex);
    g_secretFileName = fileName;
}

} // namespace pendra
