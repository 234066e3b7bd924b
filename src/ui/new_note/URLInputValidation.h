#pragma once

#include <QString>

namespace pendra {

// The checks behind the two import sheets. They look only at the text: no network, no scheme or video
// identifier check beyond what is written here.

// YouTube's web domain and short-link domain, as the checks, hints and info rows use them.
inline const QString kYouTubeWebDomain = QStringLiteral("youtube.com");
inline const QString kYouTubeShortDomain = QStringLiteral("youtu.be");

// The text trimmed and lower-cased contains "youtube.com/watch?v=" or "youtu.be/", or "youtube.com/watch?" with a
// "v" item later in that query.
bool isValidYouTubeURL(const QString& text);
// The text trimmed and lower-cased begins with "http://" or "https://".
bool isValidWebURL(const QString& text);
// The validation message is shown for invalid text once a submit was tried, or for invalid text that
// is not blank.
bool showsValidationMessage(bool isValid, const QString& text, bool hasAttemptedSubmit);
// A YouTube address with only what names the video: a short link loses its whole query, a page of the main
// site keeps only its "v" items (none leaves an empty query). Hosts are compared as written. Text that does
// not parse, has no host or another host comes back as given. Used by the import sheet and the note's
// source-address field alike.
QString normalizeYouTubeURL(const QString& text);

} // namespace pendra
