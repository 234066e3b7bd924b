#pragma once

#include <QDate>
#include <QLocale>
#include <QString>

namespace pendra {

// A day in the user's own words and order ("March 5, 2025", "5. März 2025", "2025年3月5日"): the locale's long
// form without its weekday.
QString longDateWithoutWeekday(const QDate& day, const QLocale& locale = QLocale());
// The same with the month's name shortened ("Mar 5, 2025", "5. März 2025"): the locale's medium form.
QString mediumDate(const QDate& day, const QLocale& locale = QLocale());

} // namespace pendra
