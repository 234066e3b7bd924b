#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <optional>

namespace pendra {

// A decimal number that spans the whole text: no white space on either side, an optional sign,
// digits with an optional fraction and exponent, or "inf"/"nan". Independent of the locale.
std::optional<double> parseWholeDouble(QStringView text);

// The same after trimming white space and line breaks at both ends.
std::optional<double> parseTrimmedDouble(QStringView text);

// The shortest decimal text that reads back as the same double; whole numbers keep ".0" (2.0),
// very large or small ones use an exponent (1e+16), non-finite ones read "inf", "-inf", "nan".
QString shortestDecimal(double value);

// The bytes as UTF-8 text; nothing when they are not valid UTF-8.
std::optional<QString> strictUtf8(const QByteArray& bytes);

} // namespace pendra
