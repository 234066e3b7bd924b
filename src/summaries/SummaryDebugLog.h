#pragma once

#include <QString>

namespace pendra {

// The summary diagnostics file: one UTF-8 line per event, "<date>: <message>", appended. It lives in the
// application's own data folder ("summarize_debug.log"), is created with mode 0600 and is never written
// through a symbolic link; a write that cannot be made prints "Error writing to debug log: " and the reason
// and changes nothing else. Lines carry lengths and counts, never summary or title text. Any thread.
class SummaryDebugLog {
public:
    static QString path();
    // Appends "<date>: <message>" (the date as "yyyy-MM-dd HH:mm:ss +0000", UTC).
    static void append(const QString& message);
};

} // namespace pendra
