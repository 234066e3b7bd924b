#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QLabel;

namespace pendra {

// One tag of a note as a small capsule. While editing, a remove button stands in front of the name; it
// runs the caller's action (the chip changes no data itself). Colours follow the theme at every paint.
class TagView : public QWidget {
    Q_OBJECT
public:
    explicit TagView(
        const QString& tag, bool isEditing = false, std::function<void()> onRemove = {}, QWidget* parent = nullptr);

    QString tag() const { return m_tag; }
    bool isEditing() const { return m_isEditing; }
    void setEditing(bool editing);
    void setOnRemove(std::function<void()> onRemove) { m_onRemove = std::move(onRemove); }

    QAbstractButton* removeButton() const { return m_remove; }
    QLabel* nameLabel() const { return m_name; }

    // The capsule's fill: the palette's border colour at 0.3.
    static QColor capsuleColor();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void applyTheme();

    QString m_tag;
    bool m_isEditing = false;
    std::function<void()> m_onRemove;
    QAbstractButton* m_remove = nullptr;
    QLabel* m_name = nullptr;
};

} // namespace pendra
