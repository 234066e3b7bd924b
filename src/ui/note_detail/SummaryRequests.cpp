/*
 * Hands out ids from one counter shared by all notes and keeps each note's newest.
 */
#include "ui/note_detail/SummaryRequests.h"

#include <QHash>
#include <QObject>

namespace pendra::summary_requests {

namespace {
    QHash<const QObject*, quint64>& table()
    {
        static QHash<const QObject*, quint64> ids;
        return ids;
    }
    quint64 s_next = 0;
} // namespace

quint64 begin(QObject* note)
{
    if (!note)
        return 0;
    auto& ids = table();
    // Only a note's first request connects, so later ones add no further handlers.
    if (!ids.contains(note))
        QObject::connect(note, &QObject::destroyed, [note] { table().remove(note); });
    // Incremented first, so ids start at 1 and 0 can mean none.
    ids.insert(note, ++s_next);
    return s_next;
}

quint64 latest(const QObject* note)
{
    return note ? table().value(note, 0) : 0;
}

} // namespace pendra::summary_requests
