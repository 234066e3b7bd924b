#pragma once

#include "support/FakeAuthServer.h"
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"

#include <QProcessEnvironment>
#include <QTemporaryDir>

namespace pendra::test {

// The environment a launched `pendra` runs in: a profile of its own in `home`, pointed at the fake peers,
// on the test session's display (where the fake tray host and the accessibility bus are reachable).
// Leak checks are the unit tests' business; an end-to-end test checks the exit code.
inline QProcessEnvironment appEnvironment(const QTemporaryDir& home, const FakeAuthServer& auth,
    const FakeBackend& backend, const FakeLiveTranscriptionServer& live)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("PENDRA_CLOUD_MIRROR_DIR"), home.filePath(QStringLiteral("mirror")));
    env.insert(QStringLiteral("SUPABASE_URL"), auth.url());
    env.insert(QStringLiteral("SUPABASE_ANON_KEY"), FakeAuthServer::anonKey());
    env.insert(QStringLiteral("PENDRA_API_BASE_URL"), backend.baseURL());
    env.insert(QStringLiteral("PENDRA_SITE_URL"), backend.baseURL());
    env.insert(QStringLiteral("PENDRA_LIVE_TRANSCRIPTION_URL"), live.url().toString());
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    env.insert(QStringLiteral("ASAN_OPTIONS"), QStringLiteral("detect_leaks=0"));
    return env;
}

} // namespace pendra::test
