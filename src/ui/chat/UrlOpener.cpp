#include "ui/chat/UrlOpener.h"

#include <QDesktopServices>

namespace pendra {

namespace {
    UrlOpener::Opener& testOpener()
    {
        static UrlOpener::Opener opener;
        return opener;
    }
} // namespace

bool UrlOpener::open(const QUrl& url)
{
    if (testOpener())
        return testOpener()(url);
    return QDesktopServices::openUrl(url);
}

void UrlOpener::setOpenerForTesting(Opener opener)
{
    testOpener() = std::move(opener);
}

} // namespace pendra
