#pragma once

#include "store/CloudMirrorCoordinator.h"
#include "store/SharedPersistenceController.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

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

// A controller whose store lives in folder, once its start-up tasks (health check included) have run.
// delayScale shortens the waits of its sync checks and repairs.
inline std::unique_ptr<SharedPersistenceController> startController(
    const QString& folder, double delayScale = 0.01, int wait = kStoreWait)
{
    QDir().mkpath(folder);
    auto controller = std::make_unique<SharedPersistenceController>(false, QString(), nullptr, folder);
    controller->setDelayScale(delayScale);
    QSignalSpy done(controller.get(), &SharedPersistenceController::healthCheckFinished);
    if (!QTest::qWaitFor([&] { return done.count() > 0; }, wait))
        qWarning("controller did not finish starting");
    return controller;
}

} // namespace pendra::test
