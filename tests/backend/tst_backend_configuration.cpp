/*
 * Checks how the API and site addresses are picked from two environment variables, and how the API
 * address is tidied. The environment and the stored configuration are shared by the whole process,
 * so a test sets its variable, resets the stored values and only then reads them. cleanup() undoes
 * both after each test function and each table row.
 */
#include "backend/BackendConfiguration.h"

#include <QTest>

using namespace pendra;

class TestBackendConfiguration : public QObject {
    Q_OBJECT
private slots:
    // Both steps are needed: a variable left set would be read again by the next test, and a
    // stored address would outlive the variable it came from.
    void cleanup()
    {
        qunsetenv("PENDRA_API_BASE_URL");
        qunsetenv("PENDRA_SITE_URL");
        resetBackendConfigurationForTesting();
    }

    void normalizeBaseURL_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "https://api.example.com"
                               << "https://api.example.com";
        QTest::newRow("white space and newlines") << " \n https://api.example.com\t\n"
                                                  << "https://api.example.com";
        QTest::newRow("many trailing slashes") << "https://api.example.com///"
                                               << "https://api.example.com";
        // The trailing slash goes first, which brings /api to the end, where it is then removed.
        QTest::newRow("trailing /api/") << "https://api.example.com/api/"
                                        << "https://api.example.com";
        // Only one /api is taken off, so the result still ends in the other.
        QTest::newRow("two /api segments") << "https://h.example/api/api"
                                           << "https://h.example/api";
        // Slashes are not trimmed a second time after /api is gone: //api loses /api and leaves a
        // single slash.
        QTest::newRow("slash uncovered by /api stays") << "https://h.example//api"
                                                       << "https://h.example/";
        // /api is removed only as the very end of the address, and, as the next row shows, only in
        // lower case.
        QTest::newRow("/api followed by a segment") << "https://h.example/api/v1"
                                                    << "https://h.example/api/v1";
        QTest::newRow("capital /API") << "https://h.example/API"
                                      << "https://h.example/API";
        QTest::newRow("path prefix kept") << "http://127.0.0.1:8080/prefix/api"
                                          << "http://127.0.0.1:8080/prefix";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("blank") << "  \n "
                               << "";
        QTest::newRow("only slashes") << "///"
                                      << "";
    }
    void normalizeBaseURL()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // The qualifier is needed because the slot has the same name and would otherwise hide the
        // function under test.
        QCOMPARE(pendra::normalizeBaseURL(input), expected);
    }

    void baseURLComesFromTheEnvironmentOnce()
    {
        qputenv("PENDRA_API_BASE_URL", " http://127.0.0.1:9/api/ ");
        // The address is stored on first use, so the new variable counts only after the reset.
        resetBackendConfigurationForTesting();
        QCOMPARE(kBaseURL(), QStringLiteral("http://127.0.0.1:9"));
        // Kept for the run: a later change of the environment is not seen.
        qputenv("PENDRA_API_BASE_URL", "http://other.example");
        QCOMPARE(kBaseURL(), QStringLiteral("http://127.0.0.1:9"));
    }

    // A variable that is set but empty is not treated as unset: the result is an empty address,
    // not the built-in one.
    void emptyVariableStillWins()
    {
        qputenv("PENDRA_API_BASE_URL", "");
        resetBackendConfigurationForTesting();
        QCOMPARE(kBaseURL(), QString());
    }

    void builtInAddressesWithoutVariables()
    {
        // No variable is set here; the test relies on cleanup() having run after the earlier ones.
        QCOMPARE(kBaseURL(), kBuiltInAPIBaseURL);
        QVERIFY(kBaseURL().startsWith(QStringLiteral("https://")));
        QCOMPARE(siteBaseURL(), kBuiltInSiteURL);
        QVERIFY(siteBaseURL().startsWith(QStringLiteral("https://")));
    }

    void siteURLIsUsedUnchanged()
    {
        // Unlike the API address, the site address keeps its spaces and its trailing slash.
        qputenv("PENDRA_SITE_URL", "  https://site.example/ ");
        resetBackendConfigurationForTesting();
        QCOMPARE(siteBaseURL(), QStringLiteral("  https://site.example/ "));
    }
};

QTEST_GUILESS_MAIN(TestBackendConfiguration)
#include "tst_backend_configuration.moc"
