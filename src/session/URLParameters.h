#pragma once

#include "platform/Graphemes.h"

#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace pendra {

// Percent-decoded text; nothing when a "%" is not followed by two hex digits or the bytes are not UTF-8.
// A "+" stays a "+".
std::optional<QString> percentDecoded(const QString& text);

// The pairs of a URL fragment ("a=1&b=2"): parts split at "&" and then at their first "="; parts
// without a name or without a value are dropped; values percent-decoded (kept as written when they
// do not decode); a later name replaces an earlier one.
QMap<QString, QString> parseFragmentParameters(const QString& fragment);

// The URL's query items that have a value (percent-decoded), a later one replacing an earlier one of
// the same name; empty without a query.
QMap<QString, QString> queryParameters(const QUrl& url);

// A URL fit for a log line: scheme, host and path, with the query and fragment replaced by their lengths.
QString redactedURL(const QUrl& url);

} // namespace pendra
