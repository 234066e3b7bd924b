/*
 * Shows one note's transcript tab in one of four states: loading, live, transcript or empty. The
 * state is derived afresh in refresh() from the editable text, the note and the recorder, and the
 * signals of the note, view model and recorder lead there, so no caller sets it directly.
 * refresh() fills the widget of the chosen state, switches visibility, and then reports changes of
 * the reserved space and of the state. New interim words take a shorter path through
 * refreshInterim(), which touches only the paragraphs view while the tab is already live.
 */
#include "ui/transcript/TranscriptTabView.h"

#include "audio/ProcessTapRecorder.h"
#include "store/Note.h"
#include "ui/common/CentredWrappingLabel.h"
#include "ui/common/Palette.h"
#include "ui/common/Symbols.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/TranscriptLoadingView.h"
#include "ui/transcript/TranscriptParagraphsView.h"
#include "workspace/NotesListViewModel.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace pendra {

namespace {

    // A note without a type compares unequal to both strings, so it counts as not imported.
    bool isImported(const std::optional<QString>& noteType)
    {
        return noteType == QStringLiteral("youtube") || noteType == QStringLiteral("url");
    }

    // The faint glyph of an empty state.
    class EmptyGlyph : public QWidget {
    public:
        EmptyGlyph(const QString& symbol, QWidget* parent)
            : QWidget(parent)
            , m_symbol(symbol)
        {
            setFixedSize(48, 48);
        }

    protected:
        // The colour is read at each paint, so after a theme change a repaint is enough.
        void paintEvent(QPaintEvent*) override
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            symbols::paint(painter, m_symbol, QRectF(rect()), palette::withOpacity(palette::secondaryText(), 0.3));
        }

    private:
        QString m_symbol;
    };

} // namespace

// Without a view model there is no recorder either, and the connections to both are skipped; the
// tab can then never be live. The child widgets have to exist before applyTheme() and refresh()
// run at the end, since refresh() writes to them.
TranscriptTabView::TranscriptTabView(Note* note, NotesListViewModel* viewModel, QWidget* parent)
    : QWidget(parent)
    , m_note(note)
    , m_viewModel(viewModel)
    , m_recorder(viewModel ? viewModel->recorder() : nullptr)
{
    setObjectName(QStringLiteral("transcriptTabView"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_loading = new TranscriptLoadingView(
        QStringLiteral("Loading..."), std::nullopt, std::nullopt, std::nullopt, nullptr, this);
    m_loading->setObjectName(QStringLiteral("transcriptTabLoading"));
    // The loading and empty widgets get stretch 1 to fill the tab's height, while the paragraphs
    // get none. Hidden widgets take no room in the layout, so the states can share one column.
    column->addWidget(m_loading, 1);

    m_paragraphsArea = new QWidget(this);
    auto* paragraphsLayout = new QVBoxLayout(m_paragraphsArea);
    paragraphsLayout->setContentsMargins(4, 4, 4, 4);
    m_paragraphs = new TranscriptParagraphsView(m_paragraphsArea);
    m_paragraphs->setObjectName(QStringLiteral("transcriptTabParagraphs"));
    paragraphsLayout->addWidget(m_paragraphs);
    column->addWidget(m_paragraphsArea);

    m_empty = new QWidget(this);
    m_empty->setObjectName(QStringLiteral("transcriptTabEmpty"));
    auto* emptyLayout = new QVBoxLayout(m_empty);
    emptyLayout->setContentsMargins(16, 16, 16, 16);
    emptyLayout->setSpacing(16);
    emptyLayout->addStretch(1);
    emptyLayout->addWidget(new EmptyGlyph(QStringLiteral("mic-slash"), m_empty), 0, Qt::AlignHCenter);
    auto* emptyTitle = new QLabel(QStringLiteral("No transcript available"), m_empty);
    emptyTitle->setObjectName(QStringLiteral("transcriptTabEmptyTitle"));
    emptyTitle->setTextFormat(Qt::PlainText);
    QFont headline = QApplication::font();
    headline.setPixelSize(13);
    headline.setWeight(QFont::DemiBold);
    emptyTitle->setFont(headline);
    emptyLayout->addWidget(emptyTitle, 0, Qt::AlignHCenter);
    m_emptyDetail = new CentredWrappingLabel(m_empty);
    m_emptyDetail->setObjectName(QStringLiteral("transcriptTabEmptyDetail"));
    m_emptyDetail->setTextFormat(Qt::PlainText);
    m_emptyDetail->setWordWrap(true);
    m_emptyDetail->setAlignment(Qt::AlignCenter);
    m_emptyDetail->setMaximumWidth(400);
    QFont body = QApplication::font();
    body.setPixelSize(13);
    m_emptyDetail->setFont(body);
    emptyLayout->addWidget(m_emptyDetail, 0, Qt::AlignHCenter);
    emptyLayout->addStretch(1);
    column->addWidget(m_empty, 1);

    // An empty strip under the content that keeps its last lines clear of the action bar;
    // refresh() shows it only when space is reserved.
    m_bottomSpace = new QWidget(this);
    m_bottomSpace->setObjectName(QStringLiteral("transcriptTabActionBarSpace"));
    m_bottomSpace->setFixedHeight(kActionBarSpace);
    column->addWidget(m_bottomSpace);
    column->addStretch(0);

    const auto applyTheme = [this] {
        // A style sheet of the tab's own, which wins over any a host sets for its labels (the note screen's, in its
        // primary colour).
        const QColor secondary = palette::secondaryText();
        // The colours are written into the sheet as text, so it must be built again at each theme
        // change. The rules select by object name and stop matching if the names set on the two
        // labels change.
        setStyleSheet(QStringLiteral("#transcriptTabEmptyTitle { color: %1; } #transcriptTabEmptyDetail { color: %2; }")
                          .arg(palette::css(palette::readableOn(palette::withOpacity(secondary, 0.7))),
                              palette::css(palette::readableOn(palette::withOpacity(secondary, 0.5)))));
        update();
    };
    applyTheme();
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, applyTheme);

    if (m_note)
        connect(m_note, &ManagedObject::changed, this, &TranscriptTabView::refresh);
    if (m_viewModel) {
        connect(m_viewModel, &NotesListViewModel::newNoteBeingRecordedChanged, this, &TranscriptTabView::refresh);
    }
    if (m_recorder) {
        connect(m_recorder, &ProcessTapRecorder::isRecordingChanged, this, &TranscriptTabView::refresh);
        connect(m_recorder, &ProcessTapRecorder::isRecordingNewNoteChanged, this, &TranscriptTabView::refresh);
        connect(m_recorder, &ProcessTapRecorder::transcriptUtterancesChanged, this, &TranscriptTabView::refresh);
        connect(m_recorder, &ProcessTapRecorder::transcriptionChanged, this, &TranscriptTabView::refresh);
        // Interim words go to the short path; the other recorder signals can change the state or
        // the rows and need a full refresh.
        connect(
            m_recorder, &ProcessTapRecorder::latestTranscriptDeltaChanged, this, &TranscriptTabView::refreshInterim);
    }
    // Nothing can be connected to this object's signals during construction, so a host cannot
    // learn the starting state from them.
    refresh();
}

TranscriptTabView::~TranscriptTabView() = default;

QString TranscriptTabView::importProgressMessage(const std::optional<QString>& noteType)
{
    if (noteType == QStringLiteral("youtube"))
        return QStringLiteral("Importing YouTube Transcript...");
    if (noteType == QStringLiteral("url"))
        return QStringLiteral("Importing Web Page...");
    return QStringLiteral("Loading...");
}

std::optional<QString> TranscriptTabView::importProgressDetail(const std::optional<QString>& noteType)
{
    if (isImported(noteType)) {
        return QStringLiteral("This can take around a minute. You can leave this view anytime and the import will keep "
                              "running in the background.");
    }
    return std::nullopt;
}

// Imported types are tested first, then markdown; a note of any other type, or of none, gets the
// hint about recording.
QString TranscriptTabView::emptyTranscriptDetail(const std::optional<QString>& noteType)
{
    if (isImported(noteType))
        return QStringLiteral("This note was imported from external content and doesn't have an audio transcript.");
    if (noteType == QStringLiteral("markdown"))
        return QStringLiteral("This is a markdown note without audio transcription.");
    return QStringLiteral("Click the Resume button in the expanded transcript view to start recording audio.");
}

void TranscriptTabView::setEditableTranscript(const QString& text)
{
    // Equal text returns early, so changes in the note or recorder have to arrive through their
    // own signals. The loading markers compared in refresh() come in through this text too.
    if (text == m_editableTranscript)
        return;
    m_editableTranscript = text;
    refresh();
}

// True only when the recorder is running for a new note and the view model names this very note,
// compared by identity. A true result also guarantees that m_recorder and m_note are not null,
// which refresh() and refreshInterim() rely on when they read the recorder.
bool TranscriptTabView::isNoteBeingRecorded() const
{
    return m_viewModel && m_recorder && m_note && m_recorder->isRecording() && m_recorder->isRecordingNewNote()
        && m_viewModel->newNoteBeingRecorded() == m_note;
}

// The checks run from the strongest reason to the weakest: loading and live never reserve space,
// and a note that was not imported otherwise does, even with no text. For an imported note it
// depends on text and summary: a "youtube" note holding only blanks gives false, with text and no
// meaningful summary true, and with a meaningful summary false again.
bool TranscriptTabView::computeReservesActionBarSpace() const
{
    if (m_editableTranscript == kLoadingTranscript || m_editableTranscript == kLoadingContent)
        return false;
    if (isNoteBeingRecorded())
        return false;
    const std::optional<QString> noteType = m_note ? m_note->noteType() : std::nullopt;
    if (!isImported(noteType))
        return true;
    if (m_editableTranscript.trimmed().isEmpty())
        return false;
    // Without a real summary the bar offers Generate Summary, and "Generating..." while one is being made:
    // the transcript's last lines stay clear of it all the while.
    return !(m_note && Note::isMeaningfulSummaryText(m_note->summary()));
}

void TranscriptTabView::refresh()
{
    const std::optional<QString> noteType = m_note ? m_note->noteType() : std::nullopt;
    // The order sets the precedence: a loading marker wins over a running recording, and a
    // recording wins over the text, so a note being recorded is live even before any words exist.
    // Text made only of white space stays empty.
    State next = State::empty;
    if (m_editableTranscript == kLoadingTranscript || m_editableTranscript == kLoadingContent)
        next = State::loading;
    else if (isNoteBeingRecorded())
        next = State::live;
    else if (!m_editableTranscript.trimmed().isEmpty())
        next = State::transcript;

    // The note's stored utterances are decoded only where they are shown: live, the recorder's own list
    // wins once it has any, and decoding a long transcript on every live result would cost its length.
    const auto noteUtterances
        = [this] { return m_note ? m_note->transcriptUtterances() : QList<TranscriptUtterance>(); };
    // Only the chosen state's widget is filled; the others keep their earlier content while
    // hidden.
    if (next == State::loading) {
        m_loading->setMessage(importProgressMessage(noteType));
        m_loading->setDetailMessage(importProgressDetail(noteType));
    } else if (next == State::live) {
        TranscriptParagraphsView::Content content;
        const QString accumulated = m_recorder->accumulatedTranscript();
        // Until the recorder has gathered any text, the tab's own text stands in. The paragraphs
        // view reads either one only when there are no utterances.
        content.transcript = accumulated.trimmed().isEmpty() ? m_editableTranscript : accumulated;
        if (m_recorder->transcriptUtterances().isEmpty()) {
            // Before the recorder has taken them, the note's paragraphs are all it has.
            content.utterances = noteUtterances();
            // Counting all of them as kept shows the paragraphs as they are, with no regrouping
            // into sentences.
            content.keptUtterances = content.utterances.size();
        } else {
            content.utterances = m_recorder->transcriptUtterances();
            // The first ones, carried over from the note, stay as they are and only the later ones
            // are regrouped: with 3 resumed out of 10, the last 7.
            content.keptUtterances = m_recorder->resumedUtteranceCount();
        }
        content.interimText = m_recorder->latestTranscriptDelta();
        content.isRecordingActive = true;
        content.showEllipsis = true;
        m_paragraphs->setContent(content);
    } else if (next == State::transcript) {
        // The defaults left in place mean not live: no ellipsis, no regrouping, and an empty
        // interim text that removes an interim row left from a recording.
        TranscriptParagraphsView::Content content;
        content.transcript = m_editableTranscript;
        content.utterances = noteUtterances();
        m_paragraphs->setContent(content);
    } else {
        m_emptyDetail->setText(emptyTranscriptDetail(noteType));
    }

    m_loading->setVisible(next == State::loading);
    m_paragraphsArea->setVisible(next == State::live || next == State::transcript);
    m_empty->setVisible(next == State::empty);
    const bool reserves = computeReservesActionBarSpace();
    m_bottomSpace->setVisible(reserves && (next == State::transcript || next == State::empty));

    // Both signals go out only on a real change, after the visibility is settled, and each value
    // is stored before its own signal so that a slot reads the new one. While reservedSpaceChanged
    // is emitted, m_state still holds the previous state.
    if (reserves != m_reserves) {
        m_reserves = reserves;
        emit reservedSpaceChanged(reserves);
    }
    if (next != m_state) {
        m_state = next;
        emit stateChanged(next);
    }
}

void TranscriptTabView::refreshInterim()
{
    // The short path needs the paragraphs view to have been filled by a live refresh() already. If
    // the state is not live yet, or the recording has just ended, a full refresh() works out the
    // state first.
    if (m_state == State::live && isNoteBeingRecorded())
        m_paragraphs->setInterimText(m_recorder->latestTranscriptDelta());
    else
        refresh();
}

} // namespace pendra
