/*
 * Builds the BackendError values for failed sends, pairing each code with a message; the stop
 * sequence tells them apart by domain and code, not by text.
 */
#pragma once

#include "backend/BackendError.h"

#include <QString>

namespace pendra {

// The errors of the recorder's send path: domain "ProcessTapRecorder" with codes 2001 to 2005.
struct ProcessTapRecorderError {
    static inline const QString kDomain = QStringLiteral("ProcessTapRecorder");

    enum Code {
        transcriberNotInitialized = 2001,
        conversionFailed = 2002,
        timedOut = 2003,
        noActiveSession = 2004,
        recorderDeallocated = 2005,
    };

    // chunkId ends up in the timedOut message and is ignored for the other codes.
    static BackendError make(Code code, const QString& chunkId = {})
    {
        switch (code) {
        case transcriberNotInitialized:
            return { kDomain, code, QStringLiteral("Transcriber not initialized") };
        case conversionFailed:
            return { kDomain, code, QStringLiteral("Audio format conversion failed") };
        case timedOut:
            return { kDomain, code, QStringLiteral("Timed out sending audio chunk ") + chunkId };
        case noActiveSession:
            return { kDomain, code, QStringLiteral("No active transcription session") };
        case recorderDeallocated:
            return { kDomain, code, QStringLiteral("Recorder deallocated during chunk send") };
        }
        // Reached by a value cast to Code that matches no case; the error keeps its domain and
        // code but has no text.
        return { kDomain, code, QString() };
    }
};

} // namespace pendra
