/*
 * Converts between stored text or bytes and the values the session code uses. Parsing is strict
 * and returns nothing rather than a partial result, and the number text written here can be read
 * back by the parser.
 */
#include "session/SessionText.h"

#include <QStringDecoder>

#include <charconv>
#include <cmath>

namespace pendra {

// The whole text must be a number, so " 5" and "5s" fail, as does "1e999", which is out of range.
// "inf" and "nan" do parse, so callers must check for finite values.
std::optional<double> parseWholeDouble(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    QByteArray ascii;
    ascii.reserve(text.size());
    for (QChar c : text) {
        // Narrowing to char would otherwise turn U+0131 into 0x31, the digit 1.
        if (c.unicode() > 0x7f)
            return std::nullopt;
        ascii.append(char(c.unicode()));
    }
    const char* begin = ascii.constData();
    const char* end = begin + ascii.size();
    // from_chars takes no leading '+'; a sign must still be followed by the number itself.
    if (*begin == '+') {
        ++begin;
        if (begin == end || *begin == '-' || *begin == '+')
            return std::nullopt;
    }
    double value = 0;
    const auto [ptr, ec] = std::from_chars(begin, end, value);
    if (ec != std::errc() || ptr != end)
        return std::nullopt;
    return value;
}

std::optional<double> parseTrimmedDouble(QStringView text)
{
    return parseWholeDouble(text.trimmed());
}

QString shortestDecimal(double value)
{
    if (std::isnan(value))
        return QStringLiteral("nan");
    if (std::isinf(value))
        return value > 0 ? QStringLiteral("inf") : QStringLiteral("-inf");
    char buffer[64];
    const double magnitude = std::fabs(value);
    // Besides readability, the upper limit keeps fixed notation within the buffer, since 1e300
    // would need 301 digits. So 5 gives "5.0" and 1e16 gives "1e+16".
    const bool plain = magnitude == 0 || (magnitude >= 1e-4 && magnitude < 1e16);
    const auto result = std::to_chars(
        buffer, buffer + sizeof buffer, value, plain ? std::chars_format::fixed : std::chars_format::scientific);
    QString text = QString::fromLatin1(buffer, int(result.ptr - buffer));
    if (plain && !text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return text;
}

std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end an error instead of waiting for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // The error is known only after the conversion to QString above has run. Empty input gives
    // empty text, not nothing.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace pendra
