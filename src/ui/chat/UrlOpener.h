#pragma once

#include <QUrl>

#include <functional>

namespace pendra {

// Hands URLs (web links, mailto:, folders) to the desktop. Tests put their own opener in its place.
class UrlOpener {
public:
    using Opener = std::function<bool(const QUrl&)>;
    static bool open(const QUrl& url);
    // An empty opener restores the desktop's.
    static void setOpenerForTesting(Opener opener);
};

} // namespace pendra
