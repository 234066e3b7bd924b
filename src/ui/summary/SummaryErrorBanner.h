#pragma once

#include <QWidget>

class QLabel;

namespace pendra {

// The orange strip above a summary that says why its last generation failed: a warning triangle and the
// message as plain text (objectNames "noteDetailSummaryErrorBanner" and "noteDetailSummaryErrorText").
// The owner colours the text.
class SummaryErrorBanner : public QWidget {
    Q_OBJECT
public:
    static inline const QColor kSystemOrange { 255, 149, 0 };

    explicit SummaryErrorBanner(QWidget* parent = nullptr);
    QLabel* textLabel() const { return m_text; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_text = nullptr;
};

} // namespace pendra
