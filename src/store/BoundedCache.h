#pragma once

#include <QHash>
#include <QMutex>
#include <QMutexLocker>

#include <list>
#include <optional>
#include <utility>

namespace pendra {

// A thread-safe cache that forgets its least recently used entries beyond a count and a total cost.
// Values are copied in and out, so Qt's implicitly shared types make both cheap.
template <typename Key, typename Value> class BoundedCache {
public:
    BoundedCache(qsizetype countLimit, qsizetype costLimit)
        : m_countLimit(countLimit)
        , m_costLimit(costLimit)
    {
    }

    std::optional<Value> object(const Key& key)
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_index.constFind(key);
        if (it == m_index.constEnd())
            return std::nullopt;
        m_entries.splice(m_entries.begin(), m_entries, it.value());
        return m_entries.front().value;
    }

    // An entry whose cost alone exceeds the cost limit is not kept.
    void setObject(const Value& value, const Key& key, qsizetype cost = 1)
    {
        QMutexLocker lock(&m_mutex);
        removeLocked(key);
        if (cost > m_costLimit)
            return;
        m_entries.push_front(Entry { key, value, cost });
        m_index.insert(key, m_entries.begin());
        m_totalCost += cost;
        while (qsizetype(m_entries.size()) > m_countLimit || m_totalCost > m_costLimit)
            removeLocked(m_entries.back().key);
    }

    void removeObject(const Key& key)
    {
        QMutexLocker lock(&m_mutex);
        removeLocked(key);
    }

    void removeAllObjects()
    {
        QMutexLocker lock(&m_mutex);
        m_index.clear();
        m_entries.clear();
        m_totalCost = 0;
    }

    qsizetype count() const
    {
        QMutexLocker lock(&m_mutex);
        return qsizetype(m_entries.size());
    }
    qsizetype totalCost() const
    {
        QMutexLocker lock(&m_mutex);
        return m_totalCost;
    }
    qsizetype countLimit() const { return m_countLimit; }
    qsizetype costLimit() const { return m_costLimit; }

private:
    struct Entry {
        Key key;
        Value value;
        qsizetype cost = 1;
    };

    void removeLocked(const Key& key)
    {
        const auto it = m_index.find(key);
        if (it == m_index.end())
            return;
        m_totalCost -= it.value()->cost;
        m_entries.erase(it.value());
        m_index.erase(it);
    }

    mutable QMutex m_mutex;
    const qsizetype m_countLimit;
    const qsizetype m_costLimit;
    qsizetype m_totalCost = 0;
    std::list<Entry> m_entries; // most recently used first
    QHash<Key, typename std::list<Entry>::iterator> m_index;
};

} // namespace pendra
