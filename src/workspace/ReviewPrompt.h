#pragma once

namespace pendra {

class UserDefaults;

// Counts completed summaries ("SummaryGenerationComplete") across launches and asks once for a review,
// after the second. Asking is a logged no-op here: no store exists to ask. Safe to call more than once.
void startReviewPromptObserver();
// Counts one summary; true when the review is to be asked for now.
bool shouldRequestReviewAfterSummary(UserDefaults& defaults);
// Where the review would be asked for.
void requestReview();
// Forgets the first-use choice of how new notes start.
void resetNewNoteFlowModeChoice(UserDefaults& defaults);

} // namespace pendra
