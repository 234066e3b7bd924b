// Starts a private sound server, prints its process id and runs until it is killed: a test process that
// dies without stopping the server it started.
#include "support/PrivatePulseServer.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    pendra::test::PrivatePulseServer server(pendra::test::PrivatePulseServer::Kind::placeholderOnly);
    if (!server.isRunning()) {
        std::fprintf(stderr, "%s\n", qPrintable(server.log()));
        return 1;
    }
    std::printf("%lld\n", static_cast<long long>(server.processId()));
    std::fflush(stdout);
    return app.exec();
}
