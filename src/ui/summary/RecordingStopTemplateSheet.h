#pragma once

#include "backend/APIModels.h"

#include <QList>
#include <QString>
#include <QWidget>

#include <optional>

class QScrollArea;
class QVBoxLayout;

class QVariantAnimation;

namespace pendra {

// The choice of a summary template, or to summarise later. "Auto" ("default-summary") is listed first
// and chosen at first; the backend's other templates wait in a library that opens on request: the
// uncategorised ones first, then one block per category (categories in plain, case-sensitive order).
// Return (no modifiers) asks for the summary with the chosen template, Escape chooses later; the close
// button (full-screen variant) closes without either. All texts from the backend are plain text.
//
// Two variants: the full-screen one fills its parent (lay it over the area it covers and resize it
// with it) and shows a card centred over a soft backdrop; the sheet variant is a fixed 430 px wide
// panel (390 px high, 520 px with the library open) for a window-modal dialog.
//
// Signals, once per panel: generateWithTemplateRequested(key) then dismissed();
// generateLaterRequested() then dismissed(); or dismissed() alone from the close button. The owner removes the panel on
// dismissed(). objectNames: "templateSheetCard", "templateRow" (one per row, property "templateKey"),
// "templateLibraryToggle", "templateLibraryTip", "templateCategoryHeader", "templateGenerateButton",
// "templateGenerateLaterButton", "templateSheetCloseButton".
class RecordingStopTemplateSheet : public QWidget {
    Q_OBJECT
public:
    static inline const QString kAutoKey = QStringLiteral("default-summary");
    static inline const QString kAutoTitle = QStringLiteral("Auto");
    static inline const QString kAutoDescription = QStringLiteral("General content with structured key points");

    RecordingStopTemplateSheet(const QList<Template>& templates, bool isFullScreen, QWidget* parent = nullptr);
    ~RecordingStopTemplateSheet() override;

    // State.
    QString selectedTemplateKey() const { return m_selectedTemplateKey; }
    std::optional<QString> hoveredTemplateKey() const { return m_hoveredTemplateKey; }
    bool showAllTemplates() const { return m_showAllTemplates; }
    bool isFullScreen() const { return m_isFullScreen; }

    // Derived from the templates.
    int libraryTemplateCount() const;
    QList<Template> uncategorizedTemplates() const;
    // Category texts in order, each with its templates in list order.
    QList<QPair<QString, QList<Template>>> templatesByCategory() const;
    QString selectedTemplateTitle() const;
    QString generateButtonTitle() const;
    QString libraryToggleTitle() const;

    // "meeting-notes" → "Meeting Notes", "sales_CALL" → "Sales Call".
    static QString categoryHeader(const QString& category);
    // The card's largest size in the full-screen variant for an area of the given size.
    QSize cardLimit(const QSize& area) const;
    // The height the card's content takes at that width (the closed section's scroll area is sized to it).
    int cardHeight(int width) const;

    // Replaces the listed templates, which may arrive while the panel is open. The panel stays, with its
    // buttons and the choice (Auto again when the new list lacks the chosen template).
    void setTemplates(const QList<Template>& templates);

    // Actions.
    void selectTemplate(const QString& key);
    void generateSelected();
    void generateLater();
    void toggleTemplateLibrary();
    // The height is still easing after the library opened or closed.
    bool isResizing() const;
    void close();
    void setHoveredTemplateKey(const std::optional<QString>& key);

    QSize sizeHint() const override;

signals:
    void generateWithTemplateRequested(const QString& templateKey);
    void generateLaterRequested();
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void rebuildTemplateSection();
    void refreshButtons();
    void placeCard();

    QList<Template> m_templates;
    bool m_isFullScreen;
    QString m_selectedTemplateKey = kAutoKey;
    std::optional<QString> m_hoveredTemplateKey;
    bool m_showAllTemplates = false;
    QVariantAnimation* m_resize = nullptr;
    std::optional<int> m_slidingHeight; // the card's height while it eases
    bool m_finished = false;

    QWidget* m_card = nullptr;
    QVBoxLayout* m_sectionLayout = nullptr;
    QWidget* m_section = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_sectionHost = nullptr;
    QWidget* m_primaryButton = nullptr;
    QWidget* m_laterButton = nullptr;
};

} // namespace pendra
