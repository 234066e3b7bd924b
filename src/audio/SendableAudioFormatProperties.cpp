#include "audio/SendableAudioFormatProperties.h"

#include <QLocale>

#include <cmath>

namespace pendra {

QString SendableAudioFormatProperties::description() const
{
    // The shortest form that reads back the same value; a whole number keeps ".0".
    QString rate = QString::number(sampleRate, 'g', QLocale::FloatingPointShortest);
    if (std::isfinite(sampleRate) && std::trunc(sampleRate) == sampleRate && !rate.contains(QLatin1Char('e')))
        rate += QStringLiteral(".0");
    return QStringLiteral("SampleRate: %1, Channels: %2, Format: %3").arg(rate).arg(channelCount).arg(commonFormat);
}

} // namespace pendra
