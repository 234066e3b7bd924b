/*
 * Builds the audio side's error values and turns them into user-facing text. Each factory fills
 * the same three fields, which errorDescription reads according to the kind.
 */
#include "audio/CoreAudioError.h"

#include "platform/PulseAudioProbe.h"

namespace pendra {

namespace {
    QString serverError(qint32 status)
    {
        const QString text = PulseAudioProbe::errorText(status);
        // Without a text for the status only the number is shown, as in "PulseAudio error 7", not
        // empty brackets.
        return text.isEmpty() ? QStringLiteral("PulseAudio error %1").arg(status)
                              : QStringLiteral("PulseAudio error %1 (%2)").arg(status).arg(text);
    }
} // namespace

// m_what is rendered from the other three fields, so it must stay declared after them in the
// class.
CoreAudioError::CoreAudioError(Kind kind, QString text, qint32 number)
    : m_kind(kind)
    , m_text(std::move(text))
    , m_number(number)
    , m_what(errorDescription().toUtf8())
{
}

CoreAudioError CoreAudioError::general(const QString& message)
{
    return { Kind::general, message, 0 };
}

CoreAudioError CoreAudioError::propertyReadError(const QString& property, qint32 status)
{
    return { Kind::propertyReadError, property, status };
}

CoreAudioError CoreAudioError::propertySizeError(const QString& property, qint32 status)
{
    return { Kind::propertySizeError, property, status };
}

CoreAudioError CoreAudioError::operationNotSupportedForObject(const QString& message)
{
    return { Kind::operationNotSupportedForObject, message, 0 };
}

CoreAudioError CoreAudioError::invalidPID(qint32 pid)
{
    return { Kind::invalidPID, QString(), pid };
}

QString CoreAudioError::errorDescription() const
{
    switch (m_kind) {
    case Kind::general:
    case Kind::operationNotSupportedForObject:
        return m_text;
    case Kind::propertyReadError:
        // One arg() call fills both places, so a "%1" inside the property name is not taken for a
        // placeholder.
        return QStringLiteral("Error reading property '%1': %2.").arg(m_text, serverError(m_number));
    case Kind::propertySizeError:
        return QStringLiteral("Error reading size for property '%1': %2.").arg(m_text, serverError(m_number));
    case Kind::invalidPID:
        return QStringLiteral("Invalid process identifier: %1.").arg(m_number);
    }
    // Reached only if m_kind holds none of the values above.
    return m_text;
}

} // namespace pendra
