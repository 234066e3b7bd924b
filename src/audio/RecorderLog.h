#pragma once

#include <QLoggingCategory>

namespace pendra {

// The recorder's log, shared by the pieces the recorder delegates to.
Q_DECLARE_LOGGING_CATEGORY(lcRecorder)

} // namespace pendra
