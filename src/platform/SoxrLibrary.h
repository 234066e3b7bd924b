#pragma once

// Types and constants only: the functions are reached through the table below.
#include <soxr.h>

#include <QString>

namespace pendra {

// Each entry: the member's name and the library function it holds.
#define PENDRA_SOXR_FUNCTIONS(X)                                                                                       \
    X(create, soxr_create)                                                                                             \
    X(destroy, soxr_delete)                                                                                            \
    X(ioSpec, soxr_io_spec)                                                                                            \
    X(process, soxr_process)                                                                                           \
    X(qualitySpec, soxr_quality_spec)

// The resampling library, opened the first time captured audio is converted rather than at start-up:
// it brings the OpenMP runtime along, which a run that records nothing never needs.
struct SoxrLibrary {
#define PENDRA_SOXR_MEMBER(member, function) decltype(&::function) member = nullptr;
    PENDRA_SOXR_FUNCTIONS(PENDRA_SOXR_MEMBER)
#undef PENDRA_SOXR_MEMBER

    // The library with every function resolved, or null when it cannot be had (loadError() says why).
    // Opened once, on first call, from any thread.
    static const SoxrLibrary* get();
    static QString loadError();

    // The file opened by the first get(); tests name one that does not exist.
    static constexpr const char* kDefaultFileName = "libsoxr.so.0";
    static void setFileName(const QString& fileName);
};

} // namespace pendra
