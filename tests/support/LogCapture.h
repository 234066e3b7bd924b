#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace pendra::test {

// Collects every Qt log message (qDebug/qInfo/qWarning/… of every category) while it lives, and turns on
// the debug level of the categories matching filterRules (QLoggingCategory rules, e.g. "pendra.*=true").
// One at a time; messages still reach the previous handler.
class LogCapture {
public:
    explicit LogCapture(const QString& filterRules = QStringLiteral("pendra.*=true"));
    ~LogCapture();

    QStringList messages() const;
    bool contains(const QString& fragment) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace pendra::test
