#pragma once

#include <QString>

namespace pendra {

// The application identifier; also the sign-in callback URL scheme (lower-case, as Qt lower-cases schemes).
inline const QString kAppIdentifier = QStringLiteral("com.pendra.notes");
// The defaults suite shared by every running instance of the user.
inline const QString kAppGroupSuite = QStringLiteral("group.com.pendra.notes");
inline const QString kAppName = QStringLiteral("Pendra");
// Where users write for help; named in outage messages and the help section.
inline const QString kSupportEmailAddress = QStringLiteral("support@pendra.app");

} // namespace pendra
