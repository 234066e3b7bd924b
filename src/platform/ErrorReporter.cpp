#include "platform/ErrorReporter.h"

namespace pendra {

ErrorReporter& ErrorReporter::shared()
{
    static ErrorReporter reporter;
    return reporter;
}

void ErrorReporter::addBreadcrumb(Breadcrumb breadcrumb)
{
    if (!breadcrumb.timestamp.isValid())
        breadcrumb.timestamp = QDateTime::currentDateTimeUtc();
    QMutexLocker lock(&m_mutex);
    m_breadcrumbs.append(std::move(breadcrumb));
    while (m_breadcrumbs.size() > kMaxBreadcrumbs)
        m_breadcrumbs.removeFirst();
}

QList<ErrorReporter::Breadcrumb> ErrorReporter::breadcrumbs() const
{
    QMutexLocker lock(&m_mutex);
    return m_breadcrumbs;
}

void ErrorReporter::clearBreadcrumbs()
{
    QMutexLocker lock(&m_mutex);
    m_breadcrumbs.clear();
}

void ErrorReporter::configureScope(const std::function<void(Scope&)>& fn)
{
    QMutexLocker lock(&m_mutex);
    fn(m_scope);
}

QMap<QString, QString> ErrorReporter::tags() const
{
    QMutexLocker lock(&m_mutex);
    return m_scope.tags();
}

} // namespace pendra
