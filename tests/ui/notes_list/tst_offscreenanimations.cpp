#include "ui/common/LoadingSpinner.h"
#include "ui/note_detail/NoteDetailParts.h"
#include "ui/notes_list/RecordingIndicators.h"

#include <QStackedWidget>
#include <QTest>

#include <functional>

using namespace pendra;

namespace {

struct Animated {
    QWidget* widget = nullptr;
    std::function<bool()> isRunning;
};

Animated makeAnimated(const QString& kind, QWidget* parent)
{
    if (kind == QLatin1String("syncing")) {
        auto* view = new SyncingNotesPlaceholderView(parent);
        return { view, [view] { return view->isAnimating(); } };
    }
    if (kind == QLatin1String("spinner")) {
        auto* spinner = new LoadingSpinner(parent);
        return { spinner, [spinner] { return spinner->isTurning(); } };
    }
    if (kind == QLatin1String("loading capsule")) {
        // Loading starts while the capsule is still off screen.
        auto* capsule = new CapsuleButton(CapsuleButton::Look::tab, QString(), QStringLiteral("Summary"), parent);
        capsule->setLoading(true);
        return { capsule, [capsule] { return capsule->isTurning(); } };
    }
    auto* icon = new ActiveRecordingIcon(parent);
    return { icon, [icon] { return icon->isPulsing(); } };
}

} // namespace

// Looping animations repaint many times a second: once their view leaves the screen they must stop,
// or an idle app keeps waking the CPU.
class TestOffscreenAnimations : public QObject {
    Q_OBJECT
private slots:
    void stopsWhenNoLongerShown_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<bool>("replaced"); // a page switch, else the whole window hides
        for (const char* kind : { "syncing", "spinner", "recording icon", "loading capsule" }) {
            QTest::addRow("%s replaced by another page", kind) << QString::fromLatin1(kind) << true;
            QTest::addRow("%s in a hidden window", kind) << QString::fromLatin1(kind) << false;
        }
    }
    void stopsWhenNoLongerShown()
    {
        QFETCH(QString, kind);
        QFETCH(bool, replaced);
        QStackedWidget window;
        Animated animated = makeAnimated(kind, &window);
        auto* list = new QWidget(&window);
        window.addWidget(animated.widget);
        window.addWidget(list);
        window.setCurrentWidget(animated.widget);
        window.resize(400, 400);
        QVERIFY(!animated.isRunning());

        window.show();
        QTRY_VERIFY(animated.isRunning());

        if (replaced)
            window.setCurrentWidget(list);
        else
            window.hide();
        QTRY_VERIFY(!animated.isRunning());

        // Back on screen, it moves again.
        if (replaced)
            window.setCurrentWidget(animated.widget);
        else
            window.show();
        QTRY_VERIFY(animated.isRunning());
    }
};

QTEST_MAIN(TestOffscreenAnimations)
#include "tst_offscreenanimations.moc"
