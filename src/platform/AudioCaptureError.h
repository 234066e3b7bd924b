#pragma once

#include <QString>

namespace pendra {

// Why a capture source could not prepare, start or go on capturing. code is the sound server's own
// error number (0 when there is none) and detail its text.
struct AudioCaptureError {
    enum class Stage {
        connect, // the sound server could not be reached or refused us
        noOutputDevice, // no output device other than a placeholder exists
        defaultOutput, // the default output device (whose monitor is captured) is missing
        defaultInput, // the default input device (the microphone) is missing
        createStream, // a capture stream could not be made
        startStream, // a capture stream did not start
        lost, // capture stopped and could not be restored
    };

    Stage stage = Stage::connect;
    int code = 0;
    QString detail;
};

} // namespace pendra
