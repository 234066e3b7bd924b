#include "platform/LocaleDates.h"

#include <QRegularExpression>

namespace pendra {

namespace {

    QString longFormatWithoutWeekday(const QLocale& locale)
    {
        // The weekday goes with the separators that tie it to the rest ("dddd, d. MMMM yyyy" gives "d. MMMM
        // yyyy", "yyyy. MMMM d., dddd" gives "yyyy. MMMM d.").
        QString format = locale.dateFormat(QLocale::LongFormat);
        static const QRegularExpression weekday(QStringLiteral("[\\s,\u060C\u3001]*dddd[\\s,\u060C\u3001]*"));
        const QRegularExpressionMatch match = weekday.match(format);
        if (match.hasMatch()) {
            const bool atAnEnd = match.capturedStart() == 0 || match.capturedEnd() == format.size();
            format.replace(match.capturedStart(), match.capturedLength(), atAnEnd ? QString() : QStringLiteral(" "));
        }
        return format;
    }

} // namespace

QString longDateWithoutWeekday(const QDate& day, const QLocale& locale)
{
    return locale.toString(day, longFormatWithoutWeekday(locale));
}

QString mediumDate(const QDate& day, const QLocale& locale)
{
    QString format = longFormatWithoutWeekday(locale);
    format.replace(QLatin1String("MMMM"), QLatin1String("MMM"));
    return locale.toString(day, format);
}

} // namespace pendra
