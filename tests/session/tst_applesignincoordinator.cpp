/*
 * Drives the coordinator with hand-made results and checks the one outcome it passes on. Most
 * tests install a continuation that copies the outcome into a local variable, call a completion
 * method as the system would, and then inspect the variant: a credential, an AppleSignInError, or
 * the AuthorizationError that came in. A continuation is used once, so a second completion or one
 * with nothing waiting has no effect. The last tests cover the thread the continuation runs on and
 * the window offered as anchor.
 */
#include "platform/MainThread.h"
#include "session/AppleSignInCoordinator.h"

#include <QGuiApplication>
#include <QTest>

#include <thread>

using namespace pendra;

class TestAppleSignInCoordinator : public QObject {
    Q_OBJECT
private slots:
    void authorizationErrorsMapToTheirCases_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("description");
        QTest::newRow("unknown") << 1000 << QStringLiteral("Unknown error: The operation failed.");
        QTest::newRow("cancelled") << 1001 << QStringLiteral("Sign in was cancelled");
        QTest::newRow("invalid response") << 1002 << QStringLiteral("Invalid response from Apple");
        QTest::newRow("not handled") << 1003 << QStringLiteral("Authorization request not handled");
        QTest::newRow("failed") << 1004 << QStringLiteral("Sign in failed: The operation failed.");
        QTest::newRow("not interactive") << 1005 << QStringLiteral("Authorization requires user interaction");
        // 1999 lies outside the codes 1000 to 1005 above, so it is expected to read like 1000,
        // with the system's own text kept.
        QTest::newRow("other code") << 1999 << QStringLiteral("Unknown error: The operation failed.");
    }
    void authorizationErrorsMapToTheirCases()
    {
        QFETCH(int, code);
        QFETCH(QString, description);
        AppleSignInCoordinator coordinator(nullptr);
        std::optional<AppleSignInOutcome> outcome;
        coordinator.setContinuation([&](const AppleSignInOutcome& o) { outcome = o; });
        // The domain matters as well as the code: otherErrorsPassUnchanged sends an error of
        // another domain and expects no mapping.
        coordinator.didCompleteWithError(
            { AppleSignInCoordinator::authorizationErrorDomain, code, QStringLiteral("The operation failed.") });
        // Read straight after the call, with no event loop turn: on the main thread the
        // continuation has to run before didCompleteWithError returns.
        QVERIFY(outcome && std::holds_alternative<AppleSignInError>(*outcome));
        QCOMPARE(std::get<AppleSignInError>(*outcome).description(), description);
        QVERIFY(!coordinator.hasContinuation());
    }

    // None of the codes in the table above leads to these kinds, so the errors are built directly.
    void remainingDescriptions()
    {
        using Kind = AppleSignInError::Kind;
        QCOMPARE(AppleSignInError({ Kind::invalidCredential, {} }).description(),
            QStringLiteral("Invalid credential received from Apple"));
        QCOMPARE(AppleSignInError({ Kind::missingIdentityToken, {} }).description(),
            QStringLiteral("Identity token not provided by Apple"));
        QCOMPARE(AppleSignInError({ Kind::tokenDecodingFailed, {} }).description(),
            QStringLiteral("Failed to decode identity token"));
    }

    void otherErrorsPassUnchanged()
    {
        AppleSignInCoordinator coordinator(nullptr);
        std::optional<AppleSignInOutcome> outcome;
        coordinator.setContinuation([&](const AppleSignInOutcome& o) { outcome = o; });
        const AuthorizationError network { QStringLiteral("Network"), -1009, QStringLiteral("Offline") };
        coordinator.didCompleteWithError(network);
        QVERIFY(outcome);
        // std::get throws when the variant holds another alternative, so an error that was mapped
        // by mistake fails here too.
        QCOMPARE(std::get<AuthorizationError>(*outcome), network);
    }

    void onlyTheFirstCompletionResumes()
    {
        AppleSignInCoordinator coordinator(nullptr);
        int calls = 0;
        std::optional<AppleSignInOutcome> outcome;
        coordinator.setContinuation([&](const AppleSignInOutcome& o) {
            ++calls;
            outcome = o;
        });
        const AppleIdCredential credential { QStringLiteral("user-1"), "id-token", "code", std::nullopt };
        coordinator.didCompleteWithAuthorization(credential);
        // Were this cancellation passed on, calls would be 2 and the outcome an AppleSignInError
        // instead of the credential.
        coordinator.didCompleteWithError({ AppleSignInCoordinator::authorizationErrorDomain, 1001, {} });
        QCOMPARE(calls, 1);
        QCOMPARE(std::get<AppleIdCredential>(*outcome), credential);

        // Nothing waiting: nothing happens.
        AppleSignInCoordinator idle(nullptr);
        idle.didCompleteWithAuthorization(credential);
        QVERIFY(!idle.hasContinuation());
    }

    void passwordCredentialIsInvalid()
    {
        AppleSignInCoordinator coordinator(nullptr);
        std::optional<AppleSignInOutcome> outcome;
        coordinator.setContinuation([&](const AppleSignInOutcome& o) { outcome = o; });
        coordinator.didCompleteWithAuthorization(OtherCredential { QStringLiteral("saved-password-user") });
        QCOMPARE(std::get<AppleSignInError>(*outcome).description(),
            QStringLiteral("Invalid credential received from Apple"));
    }

    void completionFromAnotherThreadResumesOnMain()
    {
        AppleSignInCoordinator coordinator(nullptr);
        bool onMain = false;
        int calls = 0;
        coordinator.setContinuation([&](const AppleSignInOutcome&) {
            onMain = isMainThread();
            ++calls;
        });
        // The thread is joined before the locals are read, and QTRY_COMPARE then runs the event
        // loop so that work posted to the main thread can arrive. The flag is set before the
        // counter, so it is final once calls is 1.
        std::thread([&] {
            coordinator.didCompleteWithError({ AppleSignInCoordinator::authorizationErrorDomain, 1001, {} });
        }).join();
        QTRY_COMPARE(calls, 1);
        QVERIFY(onMain);
    }

    void presentationAnchor()
    {
        auto presenting = std::make_unique<QWindow>();
        AppleSignInCoordinator coordinator(presenting.get());
        QCOMPARE(coordinator.presentationAnchor(), presenting.get());
        // The window goes while the coordinator still refers to it. It must then offer another
        // one, and the same one on the next call. No window has focus here, so the focus window
        // cannot be the source.
        presenting.reset();
        QVERIFY(!QGuiApplication::focusWindow());
        QWindow* anchor = coordinator.presentationAnchor();
        QVERIFY(anchor);
        QCOMPARE(coordinator.presentationAnchor(), anchor);
    }
};

QTEST_MAIN(TestAppleSignInCoordinator)
#include "tst_applesignincoordinator.moc"
