/*
 * Keeps line breaks out of one-line texts by turning them into spaces, with joinLines doing the
 * work for every path. The event filter steps in before a paste or drop reaches the line edit and
 * inserts text that is already joined. Whatever arrives another way is put right in validate, once
 * the edit has this object as its validator. onOneLine offers the same conversion for plain
 * strings.
 */
#include "ui/common/OneLineValidator.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QDropEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMouseEvent>

#include <algorithm>

namespace pendra {

bool OneLineValidator::isLineBreak(QChar c)
{
    return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar::ParagraphSeparator
        || c == QChar::LineSeparator;
}

namespace {

    // Breaks become spaces (one for a CR LF pair); pos, a caret in text, keeps its place.
    void joinLines(QString& text, int& pos)
    {
        // Text without breaks stays untouched, so validate rewrites nothing after ordinary typing
        // or an already joined paste.
        if (std::none_of(text.cbegin(), text.cend(), OneLineValidator::isLineBreak))
            return;
        QString line;
        line.reserve(text.size());
        int caret = pos;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            // Drops the CR of a pair; its LF becomes the one space on the next turn. The caret
            // moves back only for pairs that begin before it: in "a", CR, LF, "b" a caret at 3,
            // before the b, ends up at 2, still before the b. Both i and pos count in the old
            // text.
            if (c == QLatin1Char('\r') && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\n')) {
                if (i < pos)
                    --caret;
                continue;
            }
            line.append(OneLineValidator::isLineBreak(c) ? QChar(QLatin1Char(' ')) : c);
        }
        text = line;
        pos = caret;
    }

} // namespace

OneLineValidator::OneLineValidator(QObject* parent)
    : QValidator(parent)
{
    // With any other parent, or none, only validate and onOneLine do the joining.
    if (auto* edit = qobject_cast<QLineEdit*>(parent))
        edit->installEventFilter(this);
}

bool OneLineValidator::eventFilter(QObject* watched, QEvent* event)
{
    auto* edit = qobject_cast<QLineEdit*>(watched);
    if (!edit || edit->isReadOnly())
        return QValidator::eventFilter(watched, event);
    const auto hasBreak
        = [](const QString& text) { return std::any_of(text.cbegin(), text.cend(), OneLineValidator::isLineBreak); };
    QClipboard* clipboard = QGuiApplication::clipboard();
    switch (event->type()) {
    case QEvent::KeyPress:
        // Text without breaks is left to the line edit's own paste. Returning true keeps the edit
        // from pasting a second time.
        if (static_cast<QKeyEvent*>(event)->matches(QKeySequence::Paste) && hasBreak(clipboard->text())) {
            edit->insert(onOneLine(clipboard->text()));
            return true;
        }
        break;
    case QEvent::MouseButtonRelease:
        if (static_cast<QMouseEvent*>(event)->button() == Qt::MiddleButton && clipboard->supportsSelection()
            && hasBreak(clipboard->text(QClipboard::Selection))) {
            // insert replaces selected text, while a middle click should only add to it.
            edit->deselect();
            edit->insert(onOneLine(clipboard->text(QClipboard::Selection)));
            return true;
        }
        break;
    case QEvent::ContextMenu: {
        if (edit->contextMenuPolicy() != Qt::DefaultContextMenu)
            break;
        QMenu* menu = edit->createStandardContextMenu();
        for (QAction* action : menu->actions()) {
            // The line edit's own Paste, known by its text, as the menu names none of its actions.
            if (!action->text().startsWith(QLineEdit::tr("&Paste")))
                continue;
            // Removes the action's own paste, which would otherwise run as well and put the text
            // in twice.
            disconnect(action, &QAction::triggered, nullptr, nullptr);
            connect(action, &QAction::triggered, edit, [edit] {
                // Reads the clipboard and the read-only state when Paste is chosen, as both may
                // have changed while the menu was open.
                const QString text = QGuiApplication::clipboard()->text();
                if (!edit->isReadOnly() && !text.isEmpty())
                    edit->insert(onOneLine(text));
            });
        }
        // popup returns at once, so the menu has to delete itself when it closes.
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(static_cast<QContextMenuEvent*>(event)->globalPos());
        return true;
    }
    case QEvent::Drop: {
        auto* drop = static_cast<QDropEvent*>(event);
        if (!drop->mimeData() || !hasBreak(drop->mimeData()->text()))
            break;
        QMimeData joined;
        joined.setText(onOneLine(drop->mimeData()->text()));
        QDropEvent copy(drop->position(), drop->possibleActions(), &joined, drop->buttons(), drop->modifiers());
        copy.setDropAction(drop->dropAction());
        // The copy passes through this filter again, but its text has no breaks left, so it goes
        // on to the line edit. sendEvent returns only after delivery, so the local mime data lives
        // long enough.
        QCoreApplication::sendEvent(edit, &copy);
        // Hands the outcome back to the original event, from which the drag's source learns
        // whether its text was copied or moved.
        drop->setDropAction(copy.dropAction());
        drop->setAccepted(copy.isAccepted());
        return true;
    }
    default:
        break;
    }
    return QValidator::eventFilter(watched, event);
}

QValidator::State OneLineValidator::validate(QString& input, int& pos) const
{
    // Joining mends any input, so nothing is ever refused.
    joinLines(input, pos);
    return Acceptable;
}

QString onOneLine(QString text)
{
    // No caret to keep here: at 0 no pair begins before it, so it stays put.
    int pos = 0;
    joinLines(text, pos);
    return text;
}

} // namespace pendra
