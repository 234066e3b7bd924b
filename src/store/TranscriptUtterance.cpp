/*
 * Implements the time shift and the hash of an utterance. The hash must use only fields that
 * equality compares, so that equal utterances hash alike.
 */
#include "store/TranscriptUtterance.h"

#include <QHashFunctions>

namespace pendra {

TranscriptUtterance TranscriptUtterance::shiftedBy(double offset) const
{
    if (offset == 0)
        return *this;
    TranscriptUtterance shifted = *this;
    if (shifted.start)
        *shifted.start += offset;
    if (shifted.end)
        *shifted.end += offset;
    shifted.text = text.trimmed();
    return shifted;
}

namespace {
    template <typename T> size_t combineOptional(size_t seed, const std::optional<T>& value)
    {
        // Mixes in whether a value is present, so that a missing start and a start of 0 feed
        // different input to the hash.
        seed = qHashMulti(seed, value.has_value());
        return value ? qHashMulti(seed, *value) : seed;
    }
} // namespace

size_t qHash(const TranscriptUtterance& u, size_t seed) noexcept
{
    seed = qHashMulti(seed, u.id, u.text);
    seed = combineOptional(seed, u.start);
    seed = combineOptional(seed, u.end);
    seed = combineOptional(seed, u.speaker);
    seed = combineOptional(seed, u.confidence);
    return qHashMulti(seed, u.isInterim);
}

} // namespace pendra
