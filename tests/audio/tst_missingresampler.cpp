// A machine without the resampling library: audio already at the link's rate still converts, and audio
// that needs resampling is refused with a message naming the library, never a crash.
#include "audio/TranscriptionFormatConverter.h"
#include "platform/SoxrLibrary.h"

#include <QTest>
#include <QtEndian>

using namespace pendra;

namespace {
const QString kMissingSoxr = QStringLiteral("libpendra-test-missing-soxr.so.0");
constexpr quint32 kFloat32 = 1;
constexpr quint32 kInt16 = 3;
} // namespace

class TestMissingResampler : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // Before anything opens it: the library is opened once per process.
        SoxrLibrary::setFileName(kMissingSoxr);
    }

    void linkRateStillConverts()
    {
        QByteArray pcm;
        for (qint16 v : { 0, 1, -1, 32767, -32768 }) {
            char b[2];
            qToLittleEndian(v, b);
            pcm.append(b, 2);
        }
        TranscriptionFormatConverter converter;
        QCOMPARE(converter.convertToTranscriptionFormat(pcm, { 16000, 1, kInt16 }), std::optional<QByteArray>(pcm));
    }

    void resamplingIsRefusedNamingTheLibrary()
    {
        TranscriptionFormatConverter converter;
        const QByteArray samples(4096, '\0');
        QTest::ignoreMessage(
            QtWarningMsg, QRegularExpression(QStringLiteral("^Audio cannot be resampled: .*%1").arg(kMissingSoxr)));
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(QStringLiteral("^Failed to create audio converter from .*%1").arg(kMissingSoxr)));
        QVERIFY(!converter.convertToTranscriptionFormat(samples, { 48000, 1, kFloat32 }));
        // Asked again, it answers the same way without trying to load the library a second time.
        QTest::ignoreMessage(QtCriticalMsg,
            QRegularExpression(QStringLiteral("^Failed to create audio converter from .*%1").arg(kMissingSoxr)));
        QVERIFY(!converter.convertToTranscriptionFormat(samples, { 44100, 2, kFloat32 }, true));
        QVERIFY2(SoxrLibrary::loadError().contains(kMissingSoxr), qPrintable(SoxrLibrary::loadError()));
    }
};

QTEST_GUILESS_MAIN(TestMissingResampler)
#include "tst_missingresampler.moc"
