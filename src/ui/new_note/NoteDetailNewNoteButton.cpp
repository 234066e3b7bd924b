#include "ui/new_note/NoteDetailNewNoteButton.h"

#include "audio/ProcessTapRecorder.h"
#include "ui/common/FocusWithin.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/NamingToolTip.h"
#include "ui/common/Palette.h"
#include "ui/common/PopupOverlay.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"
#include "ui/new_note/NewNoteFlow.h"
#include "ui/new_note/NewNoteOptionsPopoverView.h"
#include "workspace/NotesListViewModel.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QPainter>

namespace pendra {

namespace {

    // A 40 px accent circle with a "plus" in the colour that reads on it; a little lighter under the pointer.
    class RoundPlusButton : public QAbstractButton {
    public:
        explicit RoundPlusButton(QWidget* parent)
            : QAbstractButton(parent)
        {
            setFixedSize(40, 40);
            setCursor(Qt::PointingHandCursor);
            setAttribute(Qt::WA_Hover);
            keyboard_focus::track(this);
            connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, [this] { update(); });
        }

    protected:
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            QColor fill = ThemeManager::themeAccent();
            if (isDown())
                fill = fill.darker(110);
            else if (underMouse())
                fill = fill.lighter(110);
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
            symbols::paint(painter, QStringLiteral("plus"), QRectF(11, 11, 18, 18), palette::textOn(fill));
            // On the disc's rim, which fills the button, in the colour of the "plus": an accent ring would not
            // show, nor would the page's text colour on a light accent in dark mode.
            if (keyboard_focus::showsRing(this))
                keyboard_focus::paintRing(painter, rect(), height() / 2.0 - 1, palette::textOn(fill));
        }
    };

} // namespace

NoteDetailNewNoteButton::NoteDetailNewNoteButton(NotesListViewModel* viewModel, QWidget* menuHost, QWidget* parent)
    : QWidget(parent)
    , m_viewModel(viewModel)
    , m_menuHost(menuHost)
{
    setFixedSize(40, 40);
    m_button = new RoundPlusButton(this);
    m_button->setObjectName(QStringLiteral("noteDetailNewNoteButton"));
    setNamingToolTip(m_button, QStringLiteral("New Note Options"));
    connect(m_button, &QAbstractButton::clicked, this, &NoteDetailNewNoteButton::handleNewNoteTap);

    m_overlay = new CustomNewNoteOverlay(menuHost ? menuHost : this);
    m_overlay->setMenuMargins(NewNoteOptionsPopoverView::kShadowMargins);
    if (m_viewModel) {
        connect(m_viewModel, &NotesListViewModel::isTranscriptionPausedChanged, this,
            &NoteDetailNewNoteButton::updateAvailability);
        if (ProcessTapRecorder* recorder = m_viewModel->recorder())
            connect(
                recorder, &ProcessTapRecorder::isRecordingChanged, this, &NoteDetailNewNoteButton::updateAvailability);
    }
    updateAvailability();
}

NoteDetailNewNoteButton::~NoteDetailNewNoteButton()
{
    // The overlay lives in the menu host, which may outlive the button.
    delete m_overlay.data();
}

bool NoteDetailNewNoteButton::canCreateNewNote() const
{
    return m_viewModel && !m_viewModel->isRecordingSessionActive();
}

void NoteDetailNewNoteButton::updateAvailability()
{
    const bool available = canCreateNewNote();
    // Giving way while holding the keyboard, the button leaves it with its stand-in.
    if (!available)
        keepKeyboardFrom(m_button, this);
    m_button->setVisible(available);
    if (!available && m_overlay && m_overlay->isPresented())
        m_overlay->closeImmediately();
}

void NoteDetailNewNoteButton::handleNewNoteTap()
{
    if (!canCreateNewNote())
        return;
    switch (NewNoteFlow::tapAction()) {
    case NewNoteFlow::TapAction::askHowPlusWorks:
        if (m_setupPrompt && m_setupPrompt->isVisible())
            return;
        m_setupPrompt
            = NewNoteFlow::showSetupPrompt(this, [self = QPointer<NoteDetailNewNoteButton>(this)](auto choice) {
                  // The answer is kept, but a recording that started while the question was open (a meeting's, say) is
                  // not cut off by it.
                  if (!self || !self->canCreateNewNote())
                      return;
                  if (choice == NewNoteFlow::SetupChoice::startRecordingImmediately && self->m_viewModel)
                      NewNoteFlow::startNewRecordingNoteTask(*self->m_viewModel);
                  else if (choice == NewNoteFlow::SetupChoice::showOptions)
                      self->showNewNoteOptions();
              });
        return;
    case NewNoteFlow::TapAction::startRecording:
        NewNoteFlow::startNewRecordingNoteTask(*m_viewModel);
        return;
    case NewNoteFlow::TapAction::showOptions:
        showNewNoteOptions();
        return;
    }
}

void NoteDetailNewNoteButton::showNewNoteOptions()
{
    if (!m_overlay)
        return;
    auto* menu = new NewNoteOptionsPopoverView;
    connect(menu, &NewNoteOptionsPopoverView::recordAndTranscribeChosen, this, [this] {
        if (m_viewModel)
            NewNoteFlow::startNewRecordingNoteTask(*m_viewModel);
        m_overlay->closeImmediately();
    });
    auto openSheet = [this](URLInputSheet::Kind kind) {
        m_overlay->closeImmediately();
        if (m_viewModel)
            NewNoteFlow::presentImportSheet(kind, this, *m_viewModel);
    };
    connect(menu, &NewNoteOptionsPopoverView::importYouTubeChosen, this,
        [openSheet] { openSheet(URLInputSheet::Kind::youTube); });
    connect(menu, &NewNoteOptionsPopoverView::importWebPageChosen, this,
        [openSheet] { openSheet(URLInputSheet::Kind::webPage); });
    m_overlay->setContent(menu);
    QWidget* host = m_overlay->parentWidget();
    // Raised by the room above the menu's card for its shadow, so the card itself keeps the gap.
    const QRect frame(host->mapFromGlobal(m_button->mapToGlobal(QPoint(0, 0))), m_button->size());
    m_overlay->setButtonFrame(frame.translated(0, -NewNoteOptionsPopoverView::kShadowMargins.top()));
    m_overlay->present();
}

bool NoteDetailNewNoteButton::isShowingNewNoteOptions() const
{
    return m_overlay && m_overlay->isPresented();
}

NewNoteOptionsPopoverView* NoteDetailNewNoteButton::newNoteMenu() const
{
    return m_overlay ? qobject_cast<NewNoteOptionsPopoverView*>(m_overlay->content()) : nullptr;
}

} // namespace pendra
