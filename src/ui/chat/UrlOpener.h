#pragma once

#include <QUrl>

#include <functional>

class QObject;

namespace pendra {

// Hands URLs (web links, mailto:, folders) to the desktop. Tests put their own opener in its place.
class UrlOpener {
public:
    using Opener = std::function<bool(const QUrl&)>;
    static bool open(const QUrl& url);
    // As open(), for a URL only an application of the user's own can take (an email app for mailto:): where the
    // desktop's opener takes the URL and then finds no application for it, failed is called, while context lives.
    static bool open(const QUrl& url, QObject* context, std::function<void()> failed);
    // An empty opener restores the desktop's.
    static void setOpenerForTesting(Opener opener);
};

} // namespace pendra
