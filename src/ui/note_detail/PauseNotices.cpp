#include "ui/note_detail/PauseNotices.h"

#include "ui/common/AlertBox.h"
#include "ui/common/PixelFont.h"
#include "workspace/NotesListViewModel.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace pendra {

namespace {

    const QString kInactivitySheet = QStringLiteral("noteDetailInactivitySheet");
    const QString kLengthLimitAlert = QStringLiteral("noteDetailLengthLimitAlert");

    bool shownIn(QWidget* window, const QString& name)
    {
        const QList<QWidget*> shown = window->findChildren<QWidget*>(name);
        return std::any_of(shown.begin(), shown.end(), [](QWidget* widget) { return widget->isVisible(); });
    }

    void showInactivitySheet(QWidget* window, NotesListViewModel* viewModel)
    {
        auto* sheet = new QDialog(window);
        sheet->setObjectName(kInactivitySheet);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setWindowModality(Qt::WindowModal);
        // A screen reader announces the sheet by its title, as a window manager shows it, like every alert's.
        sheet->setWindowTitle(QStringLiteral("Transcription Stopped"));
        // 220 px high, or more where a large font needs it; the content centred with room around it.
        sheet->setMinimumHeight(220);
        auto* layout = new QVBoxLayout(sheet);
        layout->setContentsMargins(24, 20, 24, 20);
        layout->setSpacing(20);
        layout->addStretch(1);
        auto* title = new QLabel(QStringLiteral("Transcription Stopped"), sheet);
        title->setObjectName(QStringLiteral("inactivityTitle"));
        title->setFont(pixelFont(20, QFont::DemiBold));
        title->setAlignment(Qt::AlignCenter);
        layout->addWidget(title);
        auto* message = new QLabel(QStringLiteral("Due to inactivity, your transcription has been stopped."), sheet);
        message->setObjectName(QStringLiteral("inactivityMessage"));
        message->setAlignment(Qt::AlignCenter);
        message->setWordWrap(true);
        layout->addWidget(message);
        // Wide enough for the message on one line (within reason), where the dialog's own width broke it
        // over two lines in a narrow box with the buttons at its edges.
        const QMargins margins = layout->contentsMargins();
        const int oneLine = message->fontMetrics().horizontalAdvance(message->text()) + 2;
        sheet->setMinimumWidth(std::clamp(oneLine + margins.left() + margins.right(), 420, 560));
        auto* buttons = new QHBoxLayout;
        buttons->setSpacing(15);
        buttons->addStretch();
        auto* ok = new QPushButton(QStringLiteral("OK"), sheet);
        ok->setObjectName(QStringLiteral("inactivityOKButton"));
        auto* resume = new QPushButton(QStringLiteral("Resume Transcription"), sheet);
        resume->setObjectName(QStringLiteral("inactivityResumeButton"));
        buttons->addWidget(ok);
        buttons->addWidget(resume);
        buttons->addStretch();
        layout->addLayout(buttons);
        layout->addStretch(1);
        QPointer<NotesListViewModel> vm(viewModel);
        // Resume is offered only while there is a paused recording to go on with: a recording that had no words
        // when it stopped is discarded with its empty note, and then OK is the only answer.
        const auto offerResume = [vm, resume, ok] {
            const bool paused = vm && vm->isTranscriptionPaused();
            resume->setVisible(paused);
            resume->setDefault(paused);
            ok->setDefault(!paused);
        };
        offerResume();
        if (vm)
            QObject::connect(vm, &NotesListViewModel::isTranscriptionPausedChanged, sheet, offerResume);
        QObject::connect(ok, &QPushButton::clicked, sheet, &QDialog::reject);
        QObject::connect(resume, &QPushButton::clicked, sheet, [vm, sheet] {
            if (vm)
                vm->resumePausedTranscription();
            sheet->accept();
        });
        // Escape and every other way of closing it only lower the flag.
        QObject::connect(sheet, &QDialog::finished, sheet, [vm] {
            if (vm)
                vm->setShowInactivityModal(false);
        });
        sheet->open();
    }

    void showLengthLimitAlert(QWidget* window, NotesListViewModel* viewModel)
    {
        auto* box = newAlertBox(window, QMessageBox::Information, QStringLiteral("Transcription Limit Reached"),
            QStringLiteral("This transcription has reached the maximum length (~3 hours). The recording has been "
                           "automatically saved."));
        box->setObjectName(kLengthLimitAlert);
        box->setStandardButtons(QMessageBox::Ok);
        box->setAttribute(Qt::WA_DeleteOnClose);
        box->setWindowModality(Qt::WindowModal);
        QPointer<NotesListViewModel> vm(viewModel);
        QObject::connect(box, &QMessageBox::finished, box, [vm] {
            if (vm)
                vm->setShowTranscriptionLengthLimitAlert(false);
        });
        box->open();
    }

} // namespace

void PauseNotices::showOwed(QWidget* host, NotesListViewModel* viewModel)
{
    if (!host || !viewModel)
        return;
    // One of each per window, whichever of its screens raised it.
    QWidget* window = host->window();
    if (viewModel->showInactivityModal() && !shownIn(window, kInactivitySheet))
        showInactivitySheet(window, viewModel);
    if (viewModel->showTranscriptionLengthLimitAlert() && !shownIn(window, kLengthLimitAlert))
        showLengthLimitAlert(window, viewModel);
}

void PauseNotices::closeShown(QWidget* host)
{
    if (!host)
        return;
    for (const QString& name : { kInactivitySheet, kLengthLimitAlert }) {
        for (QDialog* notice : host->window()->findChildren<QDialog*>(name)) {
            if (notice->isVisible())
                notice->reject();
        }
    }
}

} // namespace pendra
