#pragma once

#include <QString>
#include <QWidget>

class QVariantAnimation;

namespace pendra {

// A secondary entry of the new-note menus: an accent badge with a symbol, a title, a description and a
// chevron, with a hover highlight of its own that fades over 0.2 s (fill 0.04 → 0.08, border 0.05 →
// 0.1, badge 0.12 → 0.2, chevron 0.3 → 0.6).
class NewNoteMenuOptionRow : public QWidget {
    Q_OBJECT
public:
    // icon: a symbol name (see Symbols.h), e.g. "play-rectangle" or "globe".
    NewNoteMenuOptionRow(
        const QString& icon, const QString& title, const QString& description, QWidget* parent = nullptr);

    QString icon() const { return m_icon; }
    QString title() const { return m_title; }
    QString description() const { return m_description; }
    bool isHovering() const { return m_isHovering; }
    // 0 when not hovered, 1 when hovered; between while the highlight fades.
    double hoverProgress() const { return m_progress; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHovering(bool hovering);

    QString m_icon;
    QString m_title;
    QString m_description;
    bool m_isHovering = false;
    double m_progress = 0;
    QVariantAnimation* m_animation = nullptr;
};

} // namespace pendra
