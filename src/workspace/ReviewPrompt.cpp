/*
 * Decides when to ask for a review: an observer bumps a counter in the user defaults at each
 * completed summary, and that counter together with a stored flag says whether this is the moment.
 * Both values live in the defaults, so the decision spans launches.
 */
#include "workspace/ReviewPrompt.h"

#include "platform/Console.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QCoreApplication>

namespace pendra {

namespace {

    const QString kCount = QStringLiteral("pendra.review.completedSummaryCount");
    const QString kRequested = QStringLiteral("pendra.review.hasRequestedReview");

} // namespace

void startReviewPromptObserver()
{
    static bool installed = false;
    if (installed)
        return;
    installed = true;
    NotificationCenter::defaultCenter().observe(
        QStringLiteral("SummaryGenerationComplete"), QCoreApplication::instance(), [](const Notification&) {
            if (shouldRequestReviewAfterSummary(UserDefaults::standard()))
                requestReview();
        });
}

bool shouldRequestReviewAfterSummary(UserDefaults& defaults)
{
    // `previous` is the count before this summary: the first one reads 0 and returns false, the
    // second reads 1 and may ask.
    const qint64 previous = defaults.value(kCount, 0).toLongLong();
    defaults.setValue(kCount, previous + 1);
    if (previous >= 1 && !defaults.boolValue(kRequested)) {
        // Stored before the caller asks, so later summaries still count but return false.
        defaults.setValue(kRequested, true);
        return true;
    }
    return false;
}

void requestReview()
{
    console(QStringLiteral("⭐ A review would be requested now; there is no store to ask on this system"));
}

void resetNewNoteFlowModeChoice(UserDefaults& defaults)
{
    defaults.remove(QStringLiteral("pendra.newNoteFlow.hasConfiguredMode"));
}

} // namespace pendra
