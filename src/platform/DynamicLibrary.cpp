#include "platform/DynamicLibrary.h"

#include <QFile>

#include <dlfcn.h>

namespace pendra {

DynamicLibrary::DynamicLibrary(const QString& fileName)
    : m_fileName(fileName)
{
    // Resolved at once and kept to itself: a missing symbol shows here, not as a crash later.
    m_handle = ::dlopen(QFile::encodeName(fileName).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* reason = ::dlerror();
        m_error = QStringLiteral("%1 could not be loaded: %2")
                      .arg(fileName, reason ? QString::fromLocal8Bit(reason) : QStringLiteral("unknown reason"));
    }
}

void* DynamicLibrary::symbol(const char* name)
{
    if (!m_handle)
        return nullptr;
    ::dlerror();
    void* address = ::dlsym(m_handle, name);
    if (!address && m_error.isEmpty())
        m_error = QStringLiteral("%1 has no function %2").arg(m_fileName, QLatin1String(name));
    return address;
}

} // namespace pendra
