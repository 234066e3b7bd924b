#include "platform/DesktopAppearance.h"
#include "support/FakeDesktopPortal.h"
#include "support/LogCapture.h"

#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

#include <optional>

using namespace pendra;
using namespace pendra::test;

using Scheme = std::optional<DesktopColorScheme>;

namespace {

const QString kUnknownValue = QStringLiteral("not a known value");

QVariant wrapped(const QVariant& value)
{
    return QVariant::fromValue(QDBusVariant(value));
}

QList<DesktopColorScheme> emitted(const QSignalSpy& spy)
{
    QList<DesktopColorScheme> schemes;
    for (const QList<QVariant>& arguments : spy)
        schemes.append(arguments.first().value<DesktopColorScheme>());
    return schemes;
}

} // namespace

class TestDesktopAppearance : public QObject {
    Q_OBJECT

private slots:
    void readsTheDesktopsScheme_data()
    {
        QTest::addColumn<FakeDesktopPortal::Version>("version");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<Scheme>("expected");
        const auto current = FakeDesktopPortal::Version::withReadOne;
        const auto older = FakeDesktopPortal::Version::readOnly;
        QTest::newRow("prefers dark") << current << QVariant(uint(1)) << Scheme(DesktopColorScheme::preferDark);
        QTest::newRow("prefers light") << current << QVariant(uint(2)) << Scheme(DesktopColorScheme::preferLight);
        QTest::newRow("no preference") << current << QVariant(uint(0)) << Scheme(DesktopColorScheme::noPreference);
        QTest::newRow("older portal, dark") << older << QVariant(uint(1)) << Scheme(DesktopColorScheme::preferDark);
        QTest::newRow("older portal, light") << older << QVariant(uint(2)) << Scheme(DesktopColorScheme::preferLight);
        QTest::newRow("a string") << current << QVariant(QStringLiteral("1")) << Scheme();
        QTest::newRow("a signed number") << current << QVariant(int(1)) << Scheme();
        QTest::newRow("an unknown number") << current << QVariant(uint(3)) << Scheme();
        QTest::newRow("wrapped once more") << current << wrapped(wrapped(QVariant(uint(1)))) << Scheme();
        QTest::newRow("older portal, a string") << older << QVariant(QStringLiteral("1")) << Scheme();
    }

    void readsTheDesktopsScheme()
    {
        QFETCH(FakeDesktopPortal::Version, version);
        QFETCH(QVariant, value);
        QFETCH(Scheme, expected);
        FakeDesktopPortal portal(version);
        QVERIFY(portal.isRunning());
        portal.setColorScheme(value);
        LogCapture log;
        DesktopAppearance appearance(portal.clientConnection(QStringLiteral("app")));
        QSignalSpy changed(&appearance, &DesktopAppearance::colorSchemeChanged);
        appearance.start();
        appearance.start();
        if (expected) {
            QTRY_VERIFY(appearance.colorScheme().has_value());
            QCOMPARE(appearance.colorScheme(), expected);
            QCOMPARE(emitted(changed), QList<DesktopColorScheme> { *expected });
        } else {
            QTRY_VERIFY(log.contains(kUnknownValue));
            QVERIFY(!appearance.colorScheme());
            QCOMPARE(changed.count(), 0);
        }
        const QStringList calls = version == FakeDesktopPortal::Version::withReadOne
            ? QStringList { QStringLiteral("ReadOne") }
            : QStringList { QStringLiteral("ReadOne"), QStringLiteral("Read") };
        QCOMPARE(portal.calls(), calls);
    }

    void followsTheDesktopsChanges()
    {
        FakeDesktopPortal portal;
        portal.setColorScheme(uint(2));
        DesktopAppearance appearance(portal.clientConnection(QStringLiteral("app")));
        QSignalSpy changed(&appearance, &DesktopAppearance::colorSchemeChanged);
        appearance.start();
        QTRY_COMPARE(changed.count(), 1);
        portal.changeSetting(uint(1));
        QTRY_COMPARE(changed.count(), 2);
        QCOMPARE(appearance.colorScheme(), Scheme(DesktopColorScheme::preferDark));
        portal.changeSetting(uint(0));
        QTRY_COMPARE(changed.count(), 3);
        QCOMPARE(emitted(changed),
            (QList<DesktopColorScheme> {
                DesktopColorScheme::preferLight, DesktopColorScheme::preferDark, DesktopColorScheme::noPreference }));
    }

    // Each is sent while the desktop prefers light, and would read as "no preference" if taken; the
    // change to dark that follows is the only one heard.
    void ignoresWhatIsNotAChangeOfTheScheme_data()
    {
        QTest::addColumn<bool>("fromStranger");
        QTest::addColumn<QString>("settingNamespace");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QVariant>("value");
        const QString appearance = QStringLiteral("org.freedesktop.appearance");
        const QString colorScheme = QStringLiteral("color-scheme");
        QTest::newRow("another key") << false << appearance << QStringLiteral("accent-color") << QVariant(uint(0));
        QTest::newRow("another namespace")
            << false << QStringLiteral("org.gnome.desktop.interface") << colorScheme << QVariant(uint(0));
        QTest::newRow("not from the portal") << true << appearance << colorScheme << QVariant(uint(0));
        QTest::newRow("a string") << false << appearance << colorScheme << QVariant(QStringLiteral("0"));
        QTest::newRow("a signed number") << false << appearance << colorScheme << QVariant(int(0));
        QTest::newRow("an unknown number") << false << appearance << colorScheme << QVariant(uint(7));
        QTest::newRow("the same scheme again") << false << appearance << colorScheme << QVariant(uint(2));
    }

    void ignoresWhatIsNotAChangeOfTheScheme()
    {
        QFETCH(bool, fromStranger);
        QFETCH(QString, settingNamespace);
        QFETCH(QString, key);
        QFETCH(QVariant, value);
        FakeDesktopPortal portal;
        portal.setColorScheme(uint(2));
        DesktopAppearance appearance(portal.clientConnection(QStringLiteral("app")));
        appearance.start();
        QTRY_COMPARE(appearance.colorScheme(), Scheme(DesktopColorScheme::preferLight));
        QSignalSpy changed(&appearance, &DesktopAppearance::colorSchemeChanged);
        if (fromStranger)
            portal.changeSettingAsStranger(value);
        else
            portal.changeSetting(value, settingNamespace, key);
        portal.changeSetting(uint(1));
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(emitted(changed), QList<DesktopColorScheme> { DesktopColorScheme::preferDark });
    }

    // The read's answer is older than a change heard while it was on its way.
    void aChangeDuringTheFirstReadWins()
    {
        FakeDesktopPortal portal;
        portal.setColorScheme(uint(2));
        portal.setHoldsReplies(true);
        LogCapture log;
        DesktopAppearance appearance(portal.clientConnection(QStringLiteral("app")));
        QSignalSpy changed(&appearance, &DesktopAppearance::colorSchemeChanged);
        appearance.start();
        QTRY_COMPARE(portal.calls(), QStringList { QStringLiteral("ReadOne") });
        portal.changeSetting(uint(1));
        QTRY_COMPARE(changed.count(), 1);
        portal.releaseReplies();
        // Sent after the reply: once it is handled, so is the reply.
        portal.changeSetting(QStringLiteral("marker"));
        QTRY_VERIFY(log.contains(kUnknownValue));
        QCOMPARE(appearance.colorScheme(), Scheme(DesktopColorScheme::preferDark));
        QCOMPARE(changed.count(), 1);
    }

    void withoutAPortalNothingIsKnownUntilOneStarts()
    {
        FakeDesktopPortal portal;
        portal.setOwnsName(false);
        portal.setColorScheme(uint(1));
        LogCapture log;
        DesktopAppearance appearance(portal.clientConnection(QStringLiteral("app")));
        QSignalSpy changed(&appearance, &DesktopAppearance::colorSchemeChanged);
        appearance.start();
        QTRY_VERIFY(log.contains(QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")));
        QVERIFY(!appearance.colorScheme());
        QCOMPARE(changed.count(), 0);
        QVERIFY(portal.calls().isEmpty());

        portal.setOwnsName(true);
        portal.changeSetting(uint(1));
        QTRY_COMPARE(changed.count(), 1);
        QCOMPARE(appearance.colorScheme(), Scheme(DesktopColorScheme::preferDark));
    }
};

QTEST_GUILESS_MAIN(TestDesktopAppearance)
#include "tst_desktopappearance.moc"
