#pragma once

#include <QMutex>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

class QSettings;

namespace pendra {

// A defaults suite: the user's standard defaults, or the app-group suite shared by all instances.
// Kept as an INI file under $XDG_CONFIG_HOME/Pendra/. Safe to use from any thread; changed(key)
// is always emitted on the main thread, whoever wrote.
class UserDefaults : public QObject {
    Q_OBJECT
public:
    static UserDefaults& standard();
    static UserDefaults& appGroup();

    // A suite by name (the app-group suite's name is kAppGroupSuite).
    explicit UserDefaults(const QString& suiteName, QObject* parent = nullptr);
    ~UserDefaults() override;

    QVariant value(const QString& key, const QVariant& fallback = {}) const;
    QString string(const QString& key) const { return value(key).toString(); }
    // A switch: its stored Bool or number, or the text of a hand-edited file ("yes"/"no", "on"/"off",
    // "true"/"false", "1"/"0", any case); fallback when missing or unreadable.
    bool boolValue(const QString& key, bool fallback = false) const;
    double doubleValue(const QString& key, double fallback = 0) const { return value(key, fallback).toDouble(); }
    bool contains(const QString& key) const;
    QStringList allKeys() const;

    void setValue(const QString& key, const QVariant& value);
    void remove(const QString& key);
    // Writes pending changes and reads what other processes wrote.
    void synchronize();

    QString filePath() const;

signals:
    void changed(const QString& key);

private:
    void announce(const QString& key);

    mutable QMutex m_mutex;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace pendra
