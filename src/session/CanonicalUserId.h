#pragma once

#include <QString>

namespace pendra {

// The one form of a user identifier that the session publishes, whichever road it came by (callback
// payload, the authentication client's user): a UUID in lower case with hyphens and no braces, as the
// authentication service writes it; any other identifier trimmed and otherwise as given.
QString canonicalUserId(const QString& id);

} // namespace pendra
