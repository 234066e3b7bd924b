#pragma once

#include <QString>

namespace pendra {

// The backend's own address and the product's web site, used when the environment names none.
inline const QString kBuiltInAPIBaseURL = QStringLiteral("https://api.pendra.app");
inline const QString kBuiltInSiteURL = QStringLiteral("https://pendra.app");

// The summary model named in the summary client's log line; no request carries it.
inline const QString defaultSummaryModel = QStringLiteral("gpt-4o");

// Trims white space, drops every trailing "/" and then one trailing "/api".
QString normalizeBaseURL(const QString& text);

// The backend base URL: PENDRA_API_BASE_URL when the environment has the key (even empty), else the
// built-in address, normalised. Computed on first read and kept for the run; safe from any thread.
QString kBaseURL();

// The web site: PENDRA_SITE_URL exactly as set when present, else the built-in address. Kept like kBaseURL.
QString siteBaseURL();

// Test seam: forget both values so the next read takes the environment again.
void resetBackendConfigurationForTesting();

} // namespace pendra
