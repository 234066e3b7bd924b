#pragma once

#include <QObject>

class QSocketNotifier;

namespace pendra {

// Turns SIGTERM, SIGINT and SIGHUP into a signal on the GUI thread (through a self-pipe), so that a request to
// end the process takes the same quit path as the tray's Quit. A write past the file-size limit (SIGXFSZ)
// fails with an error instead of ending the process.
class TerminationSignals : public QObject {
    Q_OBJECT
public:
    explicit TerminationSignals(QObject* parent = nullptr);
    ~TerminationSignals() override;

signals:
    void terminationRequested(int signalNumber);

private:
    QSocketNotifier* m_notifier = nullptr;
    bool m_hangUpIgnored = false;
};

} // namespace pendra
