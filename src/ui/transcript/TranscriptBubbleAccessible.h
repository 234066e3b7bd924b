#pragma once

namespace pendra {

// Makes the painted bubble column readable by assistive technology: the column is a list whose items
// are the bubbles (name: the text, description: the "m:ss" label), and screen readers hear of rows that
// come and go. Called by every bubble column as it is made; the factory is installed once.
class TranscriptBubbleListView;
class TranscriptBubbleModel;
void makeTranscriptBubblesAccessible(TranscriptBubbleListView* view, TranscriptBubbleModel* model);

} // namespace pendra
