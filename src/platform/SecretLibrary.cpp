/*
 * Opens the Secret Service client library when the keyring is first needed and fills a table with
 * its functions. The static methods share one LazyLibrary, which gets the default file name, a
 * lookup callback and a callback that logs the failure.
 */
#include "platform/SecretLibrary.h"

#include "platform/DynamicLibrary.h"

#include <QLoggingCategory>

namespace pendra {

namespace {
    Q_LOGGING_CATEGORY(lcSecretLibrary, "pendra.platform.keychain.library")

    LazyLibrary<SecretLibrary>& secretLibrary()
    {
        static LazyLibrary<SecretLibrary> instance(
            SecretLibrary::kDefaultFileName,
            [](DynamicLibrary& library, SecretLibrary& functions) {
                bool complete = true;
// Member and library names are separate here: X(object_ref, g_object_ref) fills object_ref from
// the symbol "g_object_ref". The lookup comes before && so that a failure does not skip the
// remaining ones.
#define PENDRA_SECRET_RESOLVE(member, function) complete = library.resolve(functions.member, #function) && complete;
                PENDRA_SECRET_FUNCTIONS(PENDRA_SECRET_RESOLVE)
#undef PENDRA_SECRET_RESOLVE
                return complete;
            },
            [](const QString& error) {
                qCWarning(lcSecretLibrary).noquote()
                    << "The keyring cannot be reached, so the sign-in will not be kept after the application quits:"
                    << error;
            });
        return instance;
    }
} // namespace

const SecretLibrary* SecretLibrary::get()
{
    return secretLibrary().get();
}

QString SecretLibrary::loadError()
{
    return secretLibrary().loadError();
}

void SecretLibrary::setFileName(const QString& fileName)
{
    secretLibrary().setFileName(fileName);
}

} // namespace pendra
