#pragma once

#include "store/StoreTestRig.h"
#include "support/FakeBackend.h"
#include "support/FakeLiveTranscriptionServer.h"
#include "transcription/LiveTranscriptionEndpoint.h"

#include <QJsonObject>
#include <QTemporaryDir>

namespace pendra::test {

// What the tests of the whole signed-in window start from: the user's data and the cloud mirror in a
// temporary folder, a healthy fake backend that serves a recording's transcription session, and the live
// transcription server that session's key opens. A test class derives from it and calls setUpPeers from
// initTestCase.
class InAppPeers {
protected:
    bool setUpPeers(const QString& liveKey)
    {
        if (!m_home.isValid() || !m_backend.isListening())
            return false;
        isolateUserData(m_home);
        qputenv("PENDRA_CLOUD_MIRROR_DIR", m_home.filePath(QStringLiteral("mirror")).toUtf8());
        m_backend.useAsBackend();
        m_backend.on("GET", "/api/health", FakeResponse::json(QJsonObject { { "status", "ok" } }));
        m_backend.serveTranscriptionSession(liveKey);
        if (!m_live.listen())
            return false;
        m_live.setExpectedKey(liveKey);
        qputenv(LiveTranscriptionEndpoint::kAddressVariable, m_live.url().toEncoded());
        return true;
    }

    QTemporaryDir m_home;
    FakeBackend m_backend;
    FakeLiveTranscriptionServer m_live;
};

} // namespace pendra::test
