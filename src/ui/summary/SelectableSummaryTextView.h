#pragma once

#include <QTextBrowser>
#include <QUrl>

#include <functional>
#include <memory>

namespace pendra {

struct RenderedSummary;

// The rendered summary, read-only: selectable and copyable, links in the accent colour, the selection
// as the accent at alpha 0.3. It has no scroll bars: it reports the height its text needs (at least
// 300 px) and the host sizes it. A double-click anywhere asks to edit instead of selecting a word.
// A click on a link opens it in the browser only when it is http or https with a host; nothing is
// ever loaded into the view itself.
//
// Signals: doubleClicked(); contentHeightChanged(height), one event-loop turn after a measurement that
// differs by more than 0.5 px from the last one reported; linkOpened(url) after a link was handed to
// the browser.
class SelectableSummaryTextView : public QTextBrowser {
    Q_OBJECT
public:
    static constexpr int kMinimumContentHeight = 300;

    explicit SelectableSummaryTextView(QWidget* parent = nullptr);
    ~SelectableSummaryTextView() override;

    // Shows a copy of the rendering. The same rendering, or one of the same text and style, changes
    // nothing and measures nothing.
    void setRenderedSummary(const std::shared_ptr<const RenderedSummary>& rendering);
    std::shared_ptr<const RenderedSummary> renderedSummary() const { return m_rendering; }

    void setColors(const QColor& accent, const QColor& text);

    // The last height reported (0 before the first).
    int reportedHeight() const { return m_lastReportedHeight; }
    // How often the text was replaced and measured.
    int contentVersion() const { return m_contentVersion; }
    int measurementCount() const { return m_measurements; }

    // Opens links in place of the desktop's browser (tests); an empty function restores it.
    static void setUrlOpenerForTesting(std::function<void(const QUrl&)> opener);

    QVariant loadResource(int type, const QUrl& name) override;
    QSize sizeHint() const override;

signals:
    void doubleClicked();
    void contentHeightChanged(int height);
    void linkOpened(const QUrl& url);

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void reportContentHeight();
    void openLink(const QUrl& url);

    std::shared_ptr<const RenderedSummary> m_rendering;
    int m_contentVersion = 0;
    int m_lastMeasuredContentVersion = -1;
    double m_lastMeasuredWidth = -1;
    int m_lastReportedHeight = 0;
    int m_measurements = 0;
};

} // namespace pendra
