#pragma once

#include "store/PersistentContainer.h"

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

} // namespace pendra::bench
