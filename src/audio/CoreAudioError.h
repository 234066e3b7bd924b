#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <exception>

namespace pendra {

// The audio side's one error: thrown by the process tap and by the recorder's start and stop.
// Statuses are the sound server's error numbers.
class CoreAudioError : public std::exception {
public:
    enum class Kind { general, propertyReadError, propertySizeError, operationNotSupportedForObject, invalidPID };

    static CoreAudioError general(const QString& message);
    static CoreAudioError propertyReadError(const QString& property, qint32 status);
    static CoreAudioError propertySizeError(const QString& property, qint32 status);
    static CoreAudioError operationNotSupportedForObject(const QString& message);
    static CoreAudioError invalidPID(qint32 pid);

    Kind kind() const { return m_kind; }
    // The message of general and operationNotSupportedForObject, the property name of the two readers.
    const QString& text() const { return m_text; }
    // The status of the two readers, the identifier of invalidPID.
    qint32 number() const { return m_number; }

    // The user-facing description.
    QString errorDescription() const;
    const char* what() const noexcept override { return m_what.constData(); }

    friend bool operator==(const CoreAudioError& a, const CoreAudioError& b)
    {
        return a.m_kind == b.m_kind && a.m_text == b.m_text && a.m_number == b.m_number;
    }

private:
    CoreAudioError(Kind kind, QString text, qint32 number);

    Kind m_kind;
    QString m_text;
    qint32 m_number;
    QByteArray m_what;
};

} // namespace pendra
