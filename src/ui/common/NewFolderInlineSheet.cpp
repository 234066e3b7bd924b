/*
 * Lays out a form with one name field and two buttons and reports the outcome through two
 * callbacks. A change of the text first updates whether Create is enabled and then emits
 * nameChanged(). A click on Create leads to create(), which does not close the dialog; cancelling
 * leads to reject(), which does.
 */
#include "ui/common/NewFolderInlineSheet.h"

#include "ui/common/OneLineValidator.h"
#include "ui/common/Palette.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace pendra {

NewFolderInlineSheet::NewFolderInlineSheet(
    const QString& name, std::function<void(const QString&)> onCreate, std::function<void()> onCancel, QWidget* parent)
    : QDialog(parent)
    , m_onCreate(std::move(onCreate))
    , m_onCancel(std::move(onCancel))
{
    setObjectName(QStringLiteral("newFolderSheet"));
    setWindowTitle(QStringLiteral("New Folder"));
    setMinimumWidth(320);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* title = new QLabel(QStringLiteral("New Folder"), this);
    QFont headline = title->font();
    headline.setPixelSize(13);
    headline.setWeight(QFont::Bold);
    title->setFont(headline);
    column->addWidget(title);

    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("newFolderNameField"));
    m_field->setPlaceholderText(QStringLiteral("Folder name"));
    m_field->setAccessibleName(QStringLiteral("Folder name"));
    // A name is one line: a pasted line break would be kept in it unseen.
    m_field->setValidator(new OneLineValidator(m_field));
    m_field->setText(name);
    column->addWidget(m_field);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    cancel->setObjectName(QStringLiteral("newFolderCancelButton"));
    // Push buttons in a dialog are auto-default, so a focused Cancel would otherwise take Return
    // away from Create.
    cancel->setAutoDefault(false);
    buttons->addWidget(cancel);
    m_create = new QPushButton(QStringLiteral("Create"), this);
    m_create->setObjectName(QStringLiteral("newFolderCreateButton"));
    // The dialog's default button: Return in the field presses it, and only it, once.
    m_create->setDefault(true);
    buttons->addWidget(m_create);
    column->addLayout(buttons);

    const auto updateCreate = [this] { m_create->setEnabled(!m_field->text().trimmed().isEmpty()); };
    connect(m_field, &QLineEdit::textChanged, this, [this, updateCreate](const QString& text) {
        updateCreate();
        emit nameChanged(text);
    });
    // The initial name was set before the signal was connected, so it emitted no nameChanged() and
    // the button's first state has to be worked out here.
    updateCreate();
    connect(m_create, &QPushButton::clicked, this, &NewFolderInlineSheet::create);
    connect(cancel, &QPushButton::clicked, this, &NewFolderInlineSheet::reject);
    m_field->setFocus();
}

// The text as typed, spaces included: for \" Work \" this returns the spaces too, while onCreate
// receives \"Work\".
QString NewFolderInlineSheet::name() const
{
    return m_field->text();
}

void NewFolderInlineSheet::create()
{
    const QString trimmed = m_field->text().trimmed();
    if (trimmed.isEmpty())
        return;
    if (m_onCreate)
        m_onCreate(trimmed);
}

void NewFolderInlineSheet::reject()
{
    // The callback runs while the dialog is still open, and it must not delete the dialog, because
    // the base call below still uses it. Without that call Escape would not close it.
    if (m_onCancel)
        m_onCancel();
    QDialog::reject();
}

} // namespace pendra
