#pragma once

// The definitions live in the store library (the note keeps its utterances as JSON); this path stays
// valid for code that includes it from here.
#include "store/TranscriptUtterance.h"
