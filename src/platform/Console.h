#pragma once

#include <QString>

#include <functional>

namespace pendra {

// Writes one diagnostic console line as information of the "pendra.platform.console" logging category
// (stderr, or journald under a service manager). Safe from any thread.
void console(const QString& line);

// Whether a console line goes anywhere (a sink, or the category is on): a caller can skip building a line
// that nobody reads.
bool consoleEnabled();

// Tests capture console lines by installing a sink; an empty sink restores stderr.
void setConsoleSink(std::function<void(const QString&)> sink);

// A secret shortened for diagnostics: a few leading characters and the length, never the whole value.
QString redacted(const QString& secret, int keep = 6);

} // namespace pendra
