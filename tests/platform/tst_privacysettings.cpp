/*
 * Checks which program openPrivacySettings() starts from a list of candidates and with what
 * arguments, and how the built-in sound list is ordered. Shell scripts play the programs:
 * writeProgram() puts them in a temporary directory that the constructor places first on PATH, and
 * a script that runs leaves a .ran file there. The tests wait for the file they expect and then
 * check that the other program left none. The directory is shared by all tests, so script names
 * must differ between cases.
 */
#include "platform/PrivacySettings.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace pendra;

namespace {

// An executable script that writes its arguments into <name>.ran beside it.
void writeProgram(const QTemporaryDir& dir, const QString& name)
{
    QFile script(dir.filePath(name));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // The rename lets the .ran file appear only once it is complete, so a polling test cannot read
    // half of the arguments. Without arguments printf still writes one newline.
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$0.ran.tmp\" && mv \"$0.ran.tmp\" \"$0.ran\"\n");
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Gives an empty string while the .ran file is missing, which lets a test poll it until the
// program has run.
QString ranWith(const QTemporaryDir& dir, const QString& name)
{
    QFile marker(dir.filePath(name + QStringLiteral(".ran")));
    return marker.open(QIODevice::ReadOnly) ? QString::fromUtf8(marker.readAll()) : QString();
}

} // namespace

class TestPrivacySettings : public QObject {
    Q_OBJECT

    QTemporaryDir m_bin;

public:
    TestPrivacySettings()
    {
        qputenv("PATH", (m_bin.path() + QLatin1Char(':') + qEnvironmentVariable("PATH")).toUtf8());
    }

private slots:
    void desktopSettingsBeforePavucontrol()
    {
        const auto& chain = soundSettingsPrograms();
        QCOMPARE(chain.first().program, QStringLiteral("gnome-control-center"));
        QCOMPARE(chain.first().arguments, QStringList { "sound" });
        QCOMPARE(chain.first().desktops, (QStringList { "GNOME", "Unity" }));
        QCOMPARE(chain.last().program, QStringLiteral("pavucontrol"));
    }

    // The first program that starts ends the chain; missing ones are passed over.
    void firstProgramThatStartsEndsTheChain()
    {
        writeProgram(m_bin, QStringLiteral("settings-second"));
        writeProgram(m_bin, QStringLiteral("settings-third"));
        // A shell would run this command substitution and create the file "expanded"; a plain
        // argument stays text.
        const QString unsafe = QStringLiteral("$(touch %1)").arg(m_bin.filePath(QStringLiteral("expanded")));
        openPrivacySettings({ { QStringLiteral("pendra-no-such-settings-program"), { QStringLiteral("sound") } },
            { QStringLiteral("settings-second"), { QStringLiteral("sound"), unsafe } },
            { QStringLiteral("settings-third"), {} } });
        QTRY_COMPARE(
            ranWith(m_bin, QStringLiteral("settings-second")), QStringLiteral("sound\n") + unsafe + QLatin1Char('\n'));
        // Started directly: the argument reached the program as written, and nothing expanded it.
        QVERIFY(!QFile::exists(m_bin.filePath(QStringLiteral("expanded"))));
        QVERIFY(!QFile::exists(m_bin.filePath(QStringLiteral("settings-third.ran"))));
    }

    // A program that exits at once outside its own desktop would leave the button doing nothing: under
    // another desktop the next program opens.
    void programsBoundToOtherDesktopsArePassedOver_data()
    {
        QTest::addColumn<QString>("desktop");
        QTest::addColumn<bool>("boundRuns");
        QTest::newRow("its own desktop") << "ubuntu:GNOME" << true;
        QTest::newRow("another desktop") << "KDE" << false;
        QTest::newRow("no desktop named") << "" << false;
    }

    void programsBoundToOtherDesktopsArePassedOver()
    {
        QFETCH(QString, desktop);
        QFETCH(bool, boundRuns);
        // The directory outlives a data row, so the row's tag goes into the script names, as in
        // settings-bound-another-desktop. A .ran file from one row cannot satisfy the next.
        const QString tag = QString::fromLatin1(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const QString bound = QStringLiteral("settings-bound-") + tag;
        const QString any = QStringLiteral("settings-any-") + tag;
        writeProgram(m_bin, bound);
        writeProgram(m_bin, any);
        // The variable holds a colon-separated list: "ubuntu:GNOME" has to match the entry bound
        // to GNOME through its second part.
        qputenv("XDG_CURRENT_DESKTOP", desktop.toUtf8());
        openPrivacySettings({ { bound, { QStringLiteral("sound") }, { QStringLiteral("GNOME") } }, { any, {} } });
        const QString started = boundRuns ? bound : any;
        QTRY_VERIFY(QFile::exists(m_bin.filePath(started + QStringLiteral(".ran"))));
        QVERIFY(!QFile::exists(m_bin.filePath((boundRuns ? any : bound) + QStringLiteral(".ran"))));
    }
};

QTEST_GUILESS_MAIN(TestPrivacySettings)
#include "tst_privacysettings.moc"
