#pragma once

#include <QtGlobal>

class QObject;

namespace pendra::summary_requests {

// Each summary request of a note gets a new id; only the note's latest request may write into it, post
// its outcome or end its generating state. Ids outlive the screens (a note's screen is replaced when the
// user switches notes) and are forgotten with the note object.
quint64 begin(QObject* note);
// The latest request of the note; 0 when it has none.
quint64 latest(const QObject* note);

} // namespace pendra::summary_requests
