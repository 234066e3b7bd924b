/*
 * Turns a message, a level and a data map into one line of text and hands it to Qt's logging and
 * to the shared ErrorReporter. log() builds the line through formatLine, formatLogData and
 * valueText, then picks the Qt channel and the reporter level separately. Qt's category rules can
 * silence the first output but have no say over the calls to the reporter. setScopeTag stands
 * apart from this path and touches just the reporter's scope.
 */
#include "platform/PendraLog.h"

#include "platform/ErrorReporter.h"

#include <QDebug>
#include <QJsonDocument>
#include <QLoggingCategory>

#include <algorithm>

namespace pendra {

namespace {

    // One category per kind of event, under the "app.pendra" subsystem; debug output is on unless the
    // logging rules turn it off.
    Q_LOGGING_CATEGORY(lcRecordingLifecycle, "app.pendra.recording.lifecycle", QtDebugMsg)
    Q_LOGGING_CATEGORY(lcRecordingPersistence, "app.pendra.recording.persistence", QtDebugMsg)
    Q_LOGGING_CATEGORY(lcRecordingAudio, "app.pendra.recording.audio", QtDebugMsg)
    Q_LOGGING_CATEGORY(lcLiveActivity, "app.pendra.liveactivity", QtDebugMsg)
    Q_LOGGING_CATEGORY(lcRecovery, "app.pendra.recovery", QtDebugMsg)
    Q_LOGGING_CATEGORY(lcTranscription, "app.pendra.transcription", QtDebugMsg)
    Q_LOGGING_CATEGORY(lcCloudkitRecording, "app.pendra.cloudkit.recording", QtDebugMsg)
    Q_LOGGING_CATEGORY(lcMetricKit, "app.pendra.metrickit", QtDebugMsg)

    const QLoggingCategory& logger(PendraLog::Category category)
    {
        switch (category) {
        case PendraLog::Category::recordingLifecycle:
            return lcRecordingLifecycle();
        case PendraLog::Category::recordingPersistence:
            return lcRecordingPersistence();
        case PendraLog::Category::recordingAudio:
            return lcRecordingAudio();
        case PendraLog::Category::liveActivity:
            return lcLiveActivity();
        case PendraLog::Category::recovery:
            return lcRecovery();
        case PendraLog::Category::transcription:
            return lcTranscription();
        case PendraLog::Category::cloudkitRecording:
            return lcCloudkitRecording();
        case PendraLog::Category::metricKit:
            // Leaves the switch for the return below, which also catches a value outside the enum,
            // so a reference is always returned.
            break;
        }
        return lcMetricKit();
    }

    // Tries the plainest form first: a string as it is, then Qt's own conversion, then compact
    // JSON for maps and lists, then QDebug output. The integer 3 gives "3", and a list of 1 and 2
    // gives "[1,2]".
    QString valueText(const QVariant& value)
    {
        if (value.typeId() == QMetaType::QString)
            return value.toString();
        if (value.canConvert<QString>()) {
            const QString text = value.toString();
            // canConvert speaks for the type, not for this value, so an empty result may mean the
            // conversion failed and the later forms are tried. A byte array is exempt, since its
            // empty text is its real content.
            if (!text.isEmpty() || value.typeId() == QMetaType::QByteArray)
                return text;
        }
        if (value.typeId() == QMetaType::QVariantMap || value.typeId() == QMetaType::QVariantList)
            return QString::fromUtf8(QJsonDocument::fromVariant(value).toJson(QJsonDocument::Compact));
        QString text;
        // The temporary QDebug is destroyed at the end of this statement, which flushes its output
        // into text before the return.
        QDebug(&text).nospace().noquote() << value;
        return text;
    }

} // namespace

// Each name equals its logging category's name above without the "app.pendra." prefix; a change to
// one needs the same change in the other.
QString PendraLog::rawValue(Category category)
{
    switch (category) {
    case Category::recordingLifecycle:
        return QStringLiteral("recording.lifecycle");
    case Category::recordingPersistence:
        return QStringLiteral("recording.persistence");
    case Category::recordingAudio:
        return QStringLiteral("recording.audio");
    case Category::liveActivity:
        return QStringLiteral("liveactivity");
    case Category::recovery:
        return QStringLiteral("recovery");
    case Category::transcription:
        return QStringLiteral("transcription");
    case Category::cloudkitRecording:
        return QStringLiteral("cloudkit.recording");
    case Category::metricKit:
        return QStringLiteral("metrickit");
    }
    return {};
}

// Inverts rawValue by comparing raw with each category's name, case included. A new category must
// join this list too, or its name gives nullopt.
std::optional<PendraLog::Category> PendraLog::categoryFromRawValue(const QString& raw)
{
    for (auto c : { Category::recordingLifecycle, Category::recordingPersistence, Category::recordingAudio,
             Category::liveActivity, Category::recovery, Category::transcription, Category::cloudkitRecording,
             Category::metricKit }) {
        if (rawValue(c) == raw)
            return c;
    }
    return std::nullopt;
}

QString PendraLog::formatLogData(const QVariantMap& data)
{
    // QVariantMap iterates in key order, which is the plain string comparison the format wants.
    QStringList pairs;
    pairs.reserve(data.size());
    for (auto it = data.cbegin(); it != data.cend(); ++it)
        pairs.append(it.key() + QLatin1Char('=') + valueText(it.value()));
    return QLatin1Char('{') + pairs.join(QLatin1Char(' ')) + QLatin1Char('}');
}

QString PendraLog::formatLine(const QString& message, const QVariantMap& data)
{
    // formatLogData would turn an empty map into "{}", so a message without data skips it.
    return data.isEmpty() ? message : message + QLatin1Char(' ') + formatLogData(data);
}

void PendraLog::log(const QString& message, int level, Category category, const QVariantMap& data)
{
    const QLoggingCategory* cat = &logger(category);

    // Built even when the category is switched off, because captureLog below needs it as well.
    const QString line = formatLine(message, data);
    const QByteArray utf8 = line.toUtf8();
    // Out-of-range levels fall to the nearest end: -1 logs as debug, and 7 becomes 3 and takes the
    // default branch. The text goes through "%s" so that a percent sign in it is not read as a
    // format specifier.
    switch (std::clamp(level, int(debug), int(error))) {
    case debug:
        if (cat->isDebugEnabled())
            QMessageLogger(nullptr, 0, nullptr, cat->categoryName()).debug("%s", utf8.constData());
        break;
    case info:
        if (cat->isInfoEnabled())
            QMessageLogger(nullptr, 0, nullptr, cat->categoryName()).info("%s", utf8.constData());
        break;
    case defaultLevel:
        // The default level is ordinary output, not a warning: it shares Qt's info channel.
        if (cat->isInfoEnabled())
            QMessageLogger(nullptr, 0, nullptr, cat->categoryName()).info("%s", utf8.constData());
        break;
    default:
        if (cat->isCriticalEnabled())
            QMessageLogger(nullptr, 0, nullptr, cat->categoryName()).critical("%s", utf8.constData());
        break;
    }

    // Tests the unclamped level yet agrees with the clamp above: anything below debug counts as
    // Debug, anything above error keeps this initial Error. Level 2 differs between the outputs,
    // being info for Qt but Warning for the reporter.
    ErrorReporter::Level crumbLevel = ErrorReporter::Level::Error;
    if (level <= debug)
        crumbLevel = ErrorReporter::Level::Debug;
    else if (level == info)
        crumbLevel = ErrorReporter::Level::Info;
    else if (level == defaultLevel)
        crumbLevel = ErrorReporter::Level::Warning;
    // The breadcrumb takes the message and its data apart, while captureLog takes the joined line.
    ErrorReporter::shared().addBreadcrumb({ crumbLevel, rawValue(category), message, data, {} });
    ErrorReporter::shared().captureLog(crumbLevel, rawValue(category), line);
}

void PendraLog::setScopeTag(const std::optional<QString>& value, const QString& key)
{
    ErrorReporter::shared().configureScope([&](ErrorReporter::Scope& scope) {
        // Just an absent value removes the tag; an empty string is still a value and is set.
        if (value)
            scope.setTag(key, *value);
        else
            scope.removeTag(key);
    });
}

} // namespace pendra
