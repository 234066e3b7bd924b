#pragma once

namespace pendra {

// Milestones of a launch, logged on "pendra.app.startup" at debug level with the milliseconds since
// main() began (QT_LOGGING_RULES="pendra.app.startup.debug=true" shows them): where start-up time goes.
namespace startup_trace {
    void mark(const char* milestone);
}

} // namespace pendra
