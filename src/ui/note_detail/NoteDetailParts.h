#pragma once

#include "backend/APIModels.h"
#include "ui/common/PopupOverlay.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVariantAnimation;
class QVBoxLayout;

namespace pendra {

class Note;
class NoteDetailPlaceholderView;
class ThemedTextField;

// A capsule button of the note screen: a tab button (accent fill when selected, a tint otherwise), the
// outlined "Recording" jump button, or a filled accent action ("Stop", "Resume Transcription",
// "Generate Summary"). A loading ring can take the icon's place; it turns once a second.
class CapsuleButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Look { tab, recordingJump, filledAction };
    CapsuleButton(Look look, const QString& symbol, const QString& text, QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    bool isTurning() const;
    double ringRotation() const { return m_rotation; }
    void setSymbol(const QString& symbol);
    void setLabel(const QString& text);
    void setMinimumCapsuleWidth(int width) { m_minimumWidth = width; }
    // Only the icon, where there is no room for the label; the label stays the button's name.
    void setCompact(bool compact);
    bool isCompact() const { return m_compact; }
    // The width the button asks for with its label.
    int labelledWidth() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QFont labelFont() const;
    Look m_look;
    QString m_symbol;
    bool m_selected = false;
    bool m_loading = false;
    bool m_hovered = false;
    double m_rotation = 0;
    int m_minimumWidth = 0;
    bool m_compact = false;
    QVariantAnimation* m_spin = nullptr;
};

// The round accent buttons of the header ("Ask AI", "More Actions"): a 32 px disc with a symbol in the
// colour that reads on it (white on a dark accent) in a 36 px hit area.
class CircleButton : public QAbstractButton {
    Q_OBJECT
public:
    CircleButton(const QString& symbol, int symbolSize = 14, int disc = 32, int frame = 36, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    // By default the colour that reads on the accent disc; a button without a disc needs a colour the page
    // shows.
    void setSymbolColor(const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QString m_symbol;
    int m_symbolSize;
    int m_disc;
    int m_frame;
    QColor m_symbolColor; // invalid: the colour that reads on the disc
    bool m_hovered = false;
};

// One row of the more-menu: icon, title, optional subtitle and chevron; the accent tint while hovered;
// half transparent and inert when disabled.
class MenuItemView : public QAbstractButton {
    Q_OBJECT
public:
    MenuItemView(const QString& icon, const QString& title, QWidget* parent = nullptr);
    void setSubtitle(const std::optional<QString>& subtitle);
    void setHasSubmenu(bool has, bool expanded);
    void setDisabledRow(bool disabled);
    bool isDisabledRow() const { return m_disabled; }
    bool isHovered() const { return m_hovered; }
    std::optional<QString> subtitle() const { return m_subtitle; }
    QString title() const { return text(); }
    void setOnHover(std::function<void(bool)> onHover) { m_onHover = std::move(onHover); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString m_icon;
    std::optional<QString> m_subtitle;
    bool m_hasSubmenu = false;
    bool m_submenuExpanded = false;
    bool m_disabled = false;
    bool m_hovered = false;
    std::function<void(bool)> m_onHover;
};

// The panel beside the Template row: regenerate with the note's template, or pick "Auto" or another one.
class TemplateSubmenu : public QWidget {
    Q_OBJECT
public:
    TemplateSubmenu(const Note& note, const QList<Template>& templates, std::function<void(const QString&)> onSelect,
        QWidget* parent = nullptr);
    static QString currentTemplateKey(const Note& note);
    static QString currentTemplateName(const Note& note, const QList<Template>& templates);
    // Auto and the templates, which scroll when the panel is given less than their height.
    QScrollArea* choices() const { return m_choices; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QScrollArea* m_choices = nullptr;
};

// The more-menu's column, with the template submenu opening to its left.
class CustomMoreMenu : public QWidget {
    Q_OBJECT
public:
    static constexpr int kMainMenuWidth = 260;
    static constexpr int kTemplateSubmenuWidth = 260;
    static constexpr int kSubmenuGap = 2;
    // Room around the menu for the main column's shadow (8 px soft, 4 px down); the overlay places the
    // menu so that the column itself stands where it would without it.
    static constexpr QMargins kShadowMargins { 0, 4, 12, 14 };

    CustomMoreMenu(NoteDetailPlaceholderView* screen, std::function<void()> close, QWidget* parent = nullptr);
    void rebuild();
    bool showTemplateSubmenu() const { return m_showTemplateSubmenu; }
    bool showExportSubmenu() const { return m_showExportSubmenu; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    // Paints the main column's card under its rows.
    bool eventFilter(QObject* watched, QEvent* event) override;
    // The column's shadow.
    void paintEvent(QPaintEvent* event) override;

private:
    // What the rows offer and show, read from the note, the screen, the recorder and the appearance.
    struct Shape {
        bool live = false;
        bool copyDisabled = false;
        bool summary = false;
        bool templates = false;
        bool editSummary = false;
        bool description = false;
        bool transcript = false;
        bool dark = false;
        int tab = 0;
        QString templateKey;
        QString templateTitle;
        bool operator==(const Shape&) const = default;
    };
    Shape currentShape() const;
    // Builds the rows again, on the next turn, when what they would show has changed since.
    void refreshSoon();
    void toggleTemplateSubmenu();
    // Given less than its width, the open submenu stands over the column instead of pushing it off the screen.
    void overlapWhereNarrow();
    Shape m_shape;
    bool m_refreshQueued = false;
    QPointer<NoteDetailPlaceholderView> m_screen;
    std::function<void()> m_close;
    QWidget* m_column = nullptr;
    QVBoxLayout* m_rows = nullptr;
    QWidget* m_submenuSlot = nullptr;
    bool m_showTemplateSubmenu = false;
    bool m_showExportSubmenu = false;
};

// A popover centred under a control of the screen (the add-tag popover).
class AnchoredMenuOverlay : public PopupOverlay {
    Q_OBJECT
public:
    AnchoredMenuOverlay(QWidget* host, QWidget* anchor, Motion motion);
    void setAnchor(QWidget* anchor);

protected:
    QRect placeMenu(const QSize& menuSize) const override;
    QPointF scaleOrigin(const QSize& menuSize) const override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_anchor;
    // The anchor and the widgets between it and the host, whose moves carry the anchor along.
    QList<QPointer<QWidget>> m_anchorChain;
    mutable QRect m_lastAnchor;
};

// The add-tag popover's content: heading, the cleaned tag field and "Add Tag".
class AddTagPopoverView : public QWidget {
    Q_OBJECT
public:
    // Room around the card for its shadow; the overlay leaves it out when it places the popover.
    static constexpr QMargins kShadowMargins { 10, 6, 10, 14 };

    explicit AddTagPopoverView(NoteDetailPlaceholderView* screen, QWidget* parent = nullptr);
    ThemedTextField* field() const { return m_field; }
    QPushButton* addButton() const { return m_add; }
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyTheme();

    QPointer<NoteDetailPlaceholderView> m_screen;
    ThemedTextField* m_field = nullptr;
    QPushButton* m_add = nullptr;
};

// The source address of an imported note: a link (http and https with a host only; anything else is
// plain text) with a clear control on hover, or a one-line field to paste one.
class URLFieldContent : public QWidget {
    Q_OBJECT
public:
    explicit URLFieldContent(NoteDetailPlaceholderView* screen, QWidget* parent = nullptr);
    // Room the link keeps around its text for its keyboard ring; the field hangs this far out to the left,
    // so that the link's text, and the paste field's, still start where the title does.
    static constexpr int kRingRoom = 5;
    void refresh();
    bool isDisplayState() const { return m_displayState; }
    QLabel* link() const { return m_link; }
    ThemedTextField* field() const { return m_field; }
    QAbstractButton* clearButton() const { return m_clear; }
    // Stores an address typed or pasted and not yet committed (the screen goes, the app quits).
    void commitTypedAddress();

protected:
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The stored link, cut short in the middle to the field's width.
    void elideLink();
    void showClearWhenWanted();

    QPointer<NoteDetailPlaceholderView> m_screen;
    QWidget* m_linkRow = nullptr;
    QLabel* m_link = nullptr;
    QAbstractButton* m_clear = nullptr;
    ThemedTextField* m_field = nullptr;
    bool m_displayState = false;
    bool m_hovering = false;
    bool m_typed = false;
};

} // namespace pendra
