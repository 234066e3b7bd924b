/*
 * Opens a message box without blocking the caller and reports the button later through a callback,
 * or at once from a preset answer.
 */
#include "ui/notes_list/NotesListAlerts.h"

#include <QMessageBox>
#include <QPointer>

namespace pendra::alerts {

namespace {
    Answer& nextAnswer()
    {
        static Answer answer;
        return answer;
    }
} // namespace

void setNextAnswer(Answer answer)
{
    nextAnswer() = std::move(answer);
}

void present(QMessageBox* box, std::function<void(QAbstractButton* clicked)> done)
{
    box->setTextFormat(Qt::PlainText);
    box->setAttribute(Qt::WA_DeleteOnClose);
    // The hook is emptied before the answer runs, so each answer serves a single box, even if done
    // raises another.
    if (Answer answer = std::exchange(nextAnswer(), {})) {
        QAbstractButton* clicked = answer(*box);
        done(clicked);
        box->deleteLater();
        return;
    }
    QPointer<QMessageBox> guard(box);
    QObject::connect(box, &QMessageBox::finished, box, [guard, done] {
        if (guard)
            done(guard->clickedButton());
    });
    box->setWindowModality(Qt::WindowModal);
    box->open();
}

} // namespace pendra::alerts
