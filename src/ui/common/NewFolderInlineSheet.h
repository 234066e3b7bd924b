#pragma once

#include <QDialog>

#include <functional>

class QLineEdit;
class QPushButton;

namespace pendra {

// Asks for a new folder's name. Create (or Return) hands the trimmed name to onCreate and leaves the
// closing to the caller; a blank name creates nothing. Cancel and Escape call onCancel.
class NewFolderInlineSheet : public QDialog {
    Q_OBJECT
public:
    NewFolderInlineSheet(const QString& name, std::function<void(const QString&)> onCreate,
        std::function<void()> onCancel, QWidget* parent = nullptr);

    QString name() const;
    QLineEdit* nameField() const { return m_field; }
    QPushButton* createButton() const { return m_create; }

    void reject() override;

signals:
    void nameChanged(const QString& name);

private:
    void create();

    std::function<void(const QString&)> m_onCreate;
    std::function<void()> m_onCancel;
    QLineEdit* m_field = nullptr;
    QPushButton* m_create = nullptr;
};

} // namespace pendra
