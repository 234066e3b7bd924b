#pragma once

#include <QWidget>

namespace pendra {

class LoadingSpinner;

// The full-window "Loading..." screen the root view shows while it sets up the audio capture.
class AudioInitializingView : public QWidget {
    Q_OBJECT
public:
    explicit AudioInitializingView(QWidget* parent = nullptr);
    LoadingSpinner* spinner() const { return m_spinner; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    LoadingSpinner* m_spinner = nullptr;
};

} // namespace pendra
