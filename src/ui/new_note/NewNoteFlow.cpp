#include "ui/new_note/NewNoteFlow.h"

#include "audio/ProcessTapRecorder.h"
#include "platform/UserDefaults.h"
#include "ui/common/AlertBox.h"
#include "workspace/NotesListViewModel.h"

#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace pendra {

bool NewNoteFlow::hasConfiguredNewNoteFlow()
{
    return UserDefaults::standard().boolValue(kHasConfiguredModeKey, false);
}

bool NewNoteFlow::startNewNoteWithRecordingByDefault()
{
    return UserDefaults::standard().boolValue(kStartWithRecordingByDefaultKey, false);
}

NewNoteFlow::TapAction NewNoteFlow::tapAction()
{
    if (!hasConfiguredNewNoteFlow())
        return TapAction::askHowPlusWorks;
    return startNewNoteWithRecordingByDefault() ? TapAction::startRecording : TapAction::showOptions;
}

void NewNoteFlow::storeSetupChoice(SetupChoice choice)
{
    if (choice == SetupChoice::cancel)
        return;
    UserDefaults& defaults = UserDefaults::standard();
    defaults.setValue(kStartWithRecordingByDefaultKey, choice == SetupChoice::startRecordingImmediately);
    defaults.setValue(kHasConfiguredModeKey, true);
}

QString NewNoteFlow::newNoteFlowSetupTitle()
{
    return QStringLiteral("How should + work?");
}

QString NewNoteFlow::newNoteFlowSetupMessage()
{
    return QStringLiteral("Choose whether + starts recording or opens the full note options menu. You can change or "
                          "reset this later in Settings under General.");
}

void NewNoteFlow::startNewRecordingNoteTask(NotesListViewModel& viewModel)
{
    QPointer<NotesListViewModel> model(&viewModel);
    QTimer::singleShot(0, &viewModel, [model] {
        if (model)
            model->startNewNote(NewNoteKind::transcription, std::nullopt);
    });
}

QMessageBox* NewNoteFlow::showSetupPrompt(QWidget* parent, std::function<void(SetupChoice)> chosen)
{
    auto* box = newAlertBox(
        parent ? parent->window() : nullptr, QMessageBox::Question, newNoteFlowSetupTitle(), newNoteFlowSetupMessage());
    box->setObjectName(QStringLiteral("newNoteFlowSetupPrompt"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::WindowModal);
    auto* record = box->addButton(QStringLiteral("Start recording immediately"), QMessageBox::AcceptRole);
    record->setObjectName(QStringLiteral("newNoteFlowStartRecordingButton"));
    auto* options = box->addButton(QStringLiteral("Show options (record + import)"), QMessageBox::AcceptRole);
    options->setObjectName(QStringLiteral("newNoteFlowShowOptionsButton"));
    auto* cancel = box->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    cancel->setObjectName(QStringLiteral("newNoteFlowCancelButton"));
    box->setDefaultButton(options);
    box->setEscapeButton(cancel);
    QObject::connect(box, &QMessageBox::finished, box, [box, record, options, chosen] {
        const QAbstractButton* clicked = box->clickedButton();
        const SetupChoice choice = clicked == record ? SetupChoice::startRecordingImmediately
            : clicked == options                     ? SetupChoice::showOptions
                                                     : SetupChoice::cancel;
        storeSetupChoice(choice);
        if (chosen)
            chosen(choice);
    });
    // The question belongs to the screen that asked it: it leaves with it (at sign-out, say), storing nothing.
    // Queued, so that the answer's handler finds the screen wholly gone rather than half destroyed.
    if (parent)
        QObject::connect(
            parent, &QObject::destroyed, box, [box] { box->reject(); }, Qt::QueuedConnection);
    box->open();
    return box;
}

URLInputSheet* NewNoteFlow::presentImportSheet(URLInputSheet::Kind kind, QWidget* parent, NotesListViewModel& viewModel)
{
    QWidget* window = parent ? parent->window() : nullptr;
    URLInputSheet* sheet = kind == URLInputSheet::Kind::youTube
        ? static_cast<URLInputSheet*>(new YouTubeURLInputView(window))
        : new WebURLInputView(window);
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<NotesListViewModel> model(&viewModel);
    const NewNoteKind noteKind = kind == URLInputSheet::Kind::youTube ? NewNoteKind::youtube : NewNoteKind::url;
    sheet->setOnImport([model, noteKind](const QString& url) {
        if (!model || url.trimmed().isEmpty())
            return;
        // The sheet closes at once; the note and its import start on the next turn.
        QTimer::singleShot(0, model.data(), [model, noteKind, url] {
            if (model)
                model->startNewNote(noteKind, url);
        });
    });
    // The sheet belongs to the workspace's screen: it leaves with it (at sign-out, say) instead of staying over
    // the next screen with an Import that can make nothing.
    QObject::connect(&viewModel, &QObject::destroyed, sheet, [sheet] { sheet->reject(); });
    // Its Import ends any running recording first: a recording that starts while the sheet is open (a meeting's,
    // or Quick Record from the tray) would be cut off by it. The sheet goes, as the new-note menus do.
    auto leaveForRecording = [sheet, model] {
        if (model && model->isRecordingSessionActive())
            sheet->reject();
    };
    QObject::connect(&viewModel, &NotesListViewModel::isTranscriptionPausedChanged, sheet, leaveForRecording);
    if (ProcessTapRecorder* recorder = viewModel.recorder())
        QObject::connect(recorder, &ProcessTapRecorder::isRecordingChanged, sheet, leaveForRecording);
    sheet->open();
    return sheet;
}

} // namespace pendra
