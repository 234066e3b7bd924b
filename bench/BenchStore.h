#pragma once

#include "store/PersistentContainer.h"
#include "store/SharedPersistenceController.h"

#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <functional>
#include <memory>

namespace pendra::bench {

// A container on the given file, loaded synchronously; a load failure ends the benchmark.
inline std::unique_ptr<PersistentContainer> openStore(const QString& path)
{
    auto container = std::make_unique<PersistentContainer>(QStringLiteral("PendraNotes"));
    container->persistentStoreDescriptions().first().url = path;
    container->persistentStoreDescriptions().first().shouldAddStoreAsynchronously = false;
    container->loadPersistentStores(nullptr, [](const PersistentStoreDescription&, const std::optional<StoreError>& e) {
        if (e)
            qFatal("load failed: %s", e->what());
    });
    return container;
}

// Runs the event loop until done() holds; false when timeoutMs passed first.
inline bool spin(const std::function<bool()>& done, int timeoutMs = 60'000)
{
    QEventLoop loop;
    QTimer timeout;
    timeout.setSingleShot(true);
    timeout.start(timeoutMs);
    while (!done() && timeout.isActive())
        loop.processEvents(QEventLoop::AllEvents, 20);
    return done();
}

// The application's note store in folder, returned once its health check has finished; a store that does not
// finish within a minute ends the benchmark.
inline std::unique_ptr<SharedPersistenceController> openSharedStore(const QString& folder)
{
    auto store = std::make_unique<SharedPersistenceController>(false, QString(), nullptr, folder);
    bool checked = false;
    QObject::connect(store.get(), &SharedPersistenceController::healthCheckFinished, [&] { checked = true; });
    if (!spin([&] { return checked; }))
        qFatal("the store did not finish its health check");
    return store;
}

} // namespace pendra::bench
