#include "ui/chat/UrlOpener.h"

#include <QDesktopServices>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>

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

bool UrlOpener::open(const QUrl& url, QObject* context, std::function<void()> failed)
{
    if (testOpener())
        return testOpener()(url);
    // The desktop's own opener is handed the URL and left to it, which counts as opened whatever it finds; run
    // here, its exit status says whether an application took the URL.
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (opener.isEmpty())
        return QDesktopServices::openUrl(url);
    auto* process = new QProcess;
    process->setProcessChannelMode(QProcess::ForwardedChannels);
    const auto done = [process, context = QPointer<QObject>(context), failed = std::move(failed)](bool ok) {
        process->deleteLater();
        if (!ok && context && failed)
            failed();
    };
    QObject::connect(process, &QProcess::finished, process,
        [done](int code, QProcess::ExitStatus status) { done(status == QProcess::NormalExit && code == 0); });
    QObject::connect(process, &QProcess::errorOccurred, process, [done](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            done(false);
    });
    process->start(opener, { url.toString(QUrl::FullyEncoded) });
    return true;
}

void UrlOpener::setOpenerForTesting(Opener opener)
{
    testOpener() = std::move(opener);
}

} // namespace pendra
