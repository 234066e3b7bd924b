#pragma once

#include "store/CloudMirrorCoordinator.h"
#include "store/SharedPersistenceController.h"
#include "support/ManualClock.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

// Helpers shared by the tests of the cloud mirror and the persistence controller.
namespace pendra::test {

constexpr int kStoreWait = 30000;

// Settings and application data of this test program alone, so that no other test sees them.
inline void isolateUserData(const QTemporaryDir& dir)
{
    qputenv("XDG_CONFIG_HOME", dir.filePath(QStringLiteral("config")).toLocal8Bit());
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
}

// A folder of its own for the running test function and data row.
inline QString testFolder(const QTemporaryDir& dir, const QString& name)
{
    const QString p = QDir::cleanPath(dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + QLatin1Char('/')
        + QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('_')) + QLatin1Char('/')
        + name));
    QDir().mkpath(p);
    return p;
}

// A controller whose store lives in folder, once its start-up tasks (health check included) have run. clock,
// when given, stamps its saves and times its sync checks, repairs and the mirror's retries.
inline std::unique_ptr<SharedPersistenceController> startController(
    const QString& folder, Clock* clock = nullptr, int wait = kStoreWait)
{
    QDir().mkpath(folder);
    auto controller = std::make_unique<SharedPersistenceController>(false, QString(), nullptr, folder, clock);
    QSignalSpy done(controller.get(), &SharedPersistenceController::healthCheckFinished);
    if (!QTest::qWaitFor([&] { return done.count() > 0; }, wait))
        qWarning("controller did not finish starting");
    return controller;
}

// Moves clock on by step seconds at a time, the event loop running in between, until condition holds: the
// store's own waits pass at once, while the work they wait for (exports, imports) runs as it would.
inline bool advanceUntil(
    ManualClock& clock, const std::function<bool()>& condition, double step = 0.25, int timeoutMs = kStoreWait)
{
    return QTest::qWaitFor(
        [&] {
            if (condition())
                return true;
            clock.advance(step);
            return condition();
        },
        timeoutMs);
}

} // namespace pendra::test
