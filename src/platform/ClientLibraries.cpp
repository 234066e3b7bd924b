/*
 * Calls both accessors for their side effect alone; the results are dropped.
 */
#include "platform/ClientLibraries.h"

#include "platform/PulseLibrary.h"
#include "platform/SecretLibrary.h"

namespace pendra {

void loadClientLibraries()
{
    SecretLibrary::get();
    PulseLibrary::get();
}

} // namespace pendra
