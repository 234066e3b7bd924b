#include "ui/chat/ChatSheet.h"

#include "chat/ChatViewModel.h"
#include "ui/chat/ChatMessageListModel.h"
#include "ui/chat/MacMessageBubble.h"
#include "ui/chat/MacSuggestionChip.h"
#include "ui/common/NamingToolTip.h"
#include "ui/common/PlainToolTip.h"
#include "ui/common/AlertBox.h"
#include "ui/common/FocusWithin.h"
#include "ui/common/IsolatedName.h"
#include "ui/common/CentredWrappingLabel.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/Palette.h"
#include "ui/common/PixelFont.h"
#include "ui/common/ScreenFit.h"
#include "ui/common/Symbols.h"
#include "ui/common/WrappedPlainText.h"

#include <QMouseEvent>
#include <QGuiApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QResizeEvent>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextLayout>
#include <QtMath>
#include <QToolButton>
#include <QVariantAnimation>
#include <QWindow>

namespace pendra {

namespace {

    // Kept within the screen's free area where that is smaller (a short screen at twice the scale).
    constexpr QSize kLeastSize { 400, 400 };

    const QStringList kSuggestions = { QStringLiteral("Summarize the key points"),
        QStringLiteral("What are the main topics?"), QStringLiteral("List any action items") };

    QColor sheetBackground()
    {
        return ThemeManager::isDarkMode() ? ThemeManager::darkSecondaryBackground()
                                          : QApplication::palette().color(QPalette::Window);
    }

    QColor hairline()
    {
        return palette::withOpacity(ThemeManager::isDarkMode() ? Qt::white : Qt::black, 0.08);
    }

    QToolButton* plainButton(const QString& objectName, const QString& toolTip, QWidget* parent)
    {
        auto* button = new QToolButton(parent);
        button->setObjectName(objectName);
        setNamingToolTip(button, toolTip);
        button->setAutoRaise(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; padding: 0; }"));
        // Without a border of its own it would show nothing when Tab reaches it.
        keyboard_focus::ringOver(button, 6);
        return button;
    }

    // The failure in the banner, beside Dismiss.
    class BannerText : public WrappedPlainText {
    public:
        explicit BannerText(QWidget* parent)
            : WrappedPlainText(parent)
        {
            setFocusPolicy(Qt::ClickFocus);
            setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        }

        // A failure of many lines (a server's stack trace) scrolls past ten of them: taller, it took the
        // conversation's room and was still cut off at the sheet's edge.
        int heightForWidth(int width) const override
        {
            return std::min(WrappedPlainText::heightForWidth(width), 10 * fontMetrics().lineSpacing());
        }
        QSize sizeHint() const override { return { 200, heightForWidth(width()) }; }
        QSize minimumSizeHint() const override { return { 40, fontMetrics().height() }; }

    protected:
        void resizeEvent(QResizeEvent* event) override
        {
            WrappedPlainText::resizeEvent(event);
            if (event->size().width() != event->oldSize().width())
                updateGeometry();
        }
    };

} // namespace

ChatSheet::ChatSheet(std::shared_ptr<ChatViewModel> viewModel, const QString& noteTitle, QWidget* parent)
    : QDialog(parent)
    , m_viewModel(std::move(viewModel))
    , m_noteTitle(noteTitle)
{
    setObjectName(QStringLiteral("chatSheet"));
    setWindowTitle(QStringLiteral("Ask AI"));
    setWindowModality(Qt::WindowModal);
    setMinimumSize(kLeastSize);
    resize(500, 600);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(buildHeader());
    layout->addWidget(separator());

    auto* messageArea = new QWidget(this);
    messageArea->setObjectName(QStringLiteral("chatMessageArea"));
    auto* areaLayout = new QVBoxLayout(messageArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->setSpacing(0);
    m_emptyScroll = new QScrollArea(messageArea);
    m_emptyScroll->setFrameShape(QFrame::NoFrame);
    m_emptyScroll->setWidgetResizable(true);
    m_emptyScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // No Tab stop of its own, where it would show nothing: Tab goes on to the ready-made questions.
    m_emptyScroll->setFocusPolicy(Qt::NoFocus);
    m_emptyScroll->setWidget(buildEmptyState());
    // The sheet paints the background behind it.
    m_emptyScroll->viewport()->setAutoFillBackground(false);
    m_emptyState->setAutoFillBackground(false);
    areaLayout->addWidget(m_emptyScroll);
    m_model = new ChatMessageListModel(this);
    m_delegate = new MacMessageBubble(this);
    m_list = new QListView(messageArea);
    m_list->setObjectName(QStringLiteral("chatMessageList"));
    m_list->setAccessibleName(QStringLiteral("Conversation"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(m_delegate);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    // Tab reaches the conversation: Up and Down go from message to message (a screen reader reads each),
    // the copy shortcut copies the one ringed and the menu key opens an answer's share menu.
    m_list->setFocusPolicy(Qt::TabFocus);
    keyboard_focus::track(m_list);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->verticalScrollBar()->setSingleStep(16);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setResizeMode(QListView::Adjust);
    // The rows wrap their text, so a narrower or wider list lays them out again, not only a taller one.
    m_list->setWordWrap(true);
    // Opening a long conversation places a hundred rows per turn of the event loop, so the sheet shows at
    // once. Until the last row is placed a scroll to it does nothing, and a layout in batches cuts the scroll
    // range and with it the place the user reads at; so once they are all placed, every layout places all.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setSpacing(6);
    m_list->setMouseTracking(true);
    m_list->setAutoFillBackground(false);
    m_list->viewport()->setAutoFillBackground(false);
    // Text in the bubbles can be selected with the mouse and copied.
    m_list->viewport()->installEventFilter(this);
    m_list->installEventFilter(this);
    m_list->setStyleSheet(QStringLiteral("QListView { background: transparent; padding: 10px; }"));
    connect(
        m_list->verticalScrollBar(), &QScrollBar::rangeChanged, this,
        [this] {
            if (m_list->layoutMode() == QListView::Batched && everyRowPlaced())
                m_list->setLayoutMode(QListView::SinglePass);
        },
        Qt::QueuedConnection);
    areaLayout->addWidget(m_list, 1);
    areaLayout->addStretch(0);
    layout->addWidget(messageArea, 1);

    layout->addWidget(buildErrorBanner());
    layout->addWidget(separator());
    layout->addWidget(buildInputArea());

    m_typingAnimation = new QVariantAnimation(this);
    m_typingAnimation->setStartValue(0.0);
    m_typingAnimation->setEndValue(1.0);
    m_typingAnimation->setDuration(1000);
    m_typingAnimation->setLoopCount(-1);
    connect(m_typingAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_delegate->setTypingPhase(value.toDouble());
        if (m_model->isTyping())
            m_list->update(m_model->index(m_model->rowCount() - 1));
    });

    connect(m_delegate, &MacMessageBubble::shareRequested, this, &ChatSheet::showShareMenu);
    // The ring around the current bubble lies outside its row: the rows around it are painted again too.
    connect(m_list->selectionModel(), &QItemSelectionModel::currentChanged, m_list->viewport(),
        qOverload<>(&QWidget::update));
    ChatViewModel* model = m_viewModel.get();
    connect(model, &ChatViewModel::messagesChanged, this, &ChatSheet::refreshMessages);
    connect(model, &ChatViewModel::isLoadingChanged, this, &ChatSheet::refreshLoading);
    connect(model, &ChatViewModel::errorMessageChanged, this, &ChatSheet::refreshError);
    connect(model, &ChatViewModel::inputTextChanged, this, [this] {
        if (m_input->toPlainText() != m_viewModel->inputText()) {
            m_syncingInput = true;
            m_input->setPlainText(m_viewModel->inputText());
            m_input->moveCursor(QTextCursor::End);
            m_syncingInput = false;
        }
        refreshSendButton();
    });
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &ChatSheet::refreshTheme);

    m_input->setPlainText(m_viewModel->inputText());
    refreshMessages();
    refreshLoading();
    refreshError();
    refreshTheme();
}

ChatSheet::~ChatSheet() = default;

QString ChatSheet::headerTitle(const QString& noteTitle)
{
    // The header is one line: line breaks in a generated or pasted title become single spaces.
    static const QRegularExpression lineBreaks(QStringLiteral("\\s*[\\r\\n\\x{2028}\\x{2029}]+\\s*"));
    const QString title = noteTitle.trimmed().isEmpty() ? QStringLiteral("Untitled")
                                                        : noteTitle.trimmed().replace(lineBreaks, QStringLiteral(" "));
    return QStringLiteral("Ask AI about \"%1\"").arg(isolatedName(title));
}

QWidget* ChatSheet::buildHeader()
{
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("chatHeader"));
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(16, 12, 12, 12);
    row->setSpacing(8);
    m_title = new QLabel(header);
    m_title->setObjectName(QStringLiteral("chatTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(pixelFont(14, QFont::DemiBold));
    m_title->setMinimumWidth(40);
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_title->setToolTip(plainToolTip(headerTitle(m_noteTitle)));
    m_title->installEventFilter(this);
    row->addWidget(m_title, 1);

    m_clearButton = plainButton(QStringLiteral("chatClearButton"), QStringLiteral("Clear conversation"), header);
    m_clearButton->setIconSize({ 16, 16 });
    connect(m_clearButton, &QToolButton::clicked, this, &ChatSheet::showClearConfirmation);
    row->addWidget(m_clearButton);
    m_closeButton = plainButton(QStringLiteral("chatCloseButton"), QStringLiteral("Close"), header);
    m_closeButton->setIconSize({ 18, 18 });
    connect(m_closeButton, &QToolButton::clicked, this, &QDialog::reject);
    row->addWidget(m_closeButton);
    return header;
}

QWidget* ChatSheet::buildEmptyState()
{
    m_emptyState = new QWidget(this);
    m_emptyState->setObjectName(QStringLiteral("chatEmptyState"));
    auto* column = new QVBoxLayout(m_emptyState);
    column->setContentsMargins(16, 40, 16, 16);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    m_emptyIcon = new QLabel(m_emptyState);
    m_emptyIcon->setAlignment(Qt::AlignCenter);
    column->addWidget(m_emptyIcon, 0, Qt::AlignHCenter);
    auto* headline = new QLabel(QStringLiteral("Ask about your note"), m_emptyState);
    headline->setObjectName(QStringLiteral("chatEmptyHeadline"));
    headline->setFont(pixelFont(14, QFont::DemiBold));
    headline->setAlignment(Qt::AlignCenter);
    column->addWidget(headline);
    // The column is centred at its own width: a plain wrapping label would be measured at another width
    // than it gets, and the chips below were squeezed.
    auto* subtitle
        = new CentredWrappingLabel(QStringLiteral("I've read your note. Ask me anything about it!"), m_emptyState);
    subtitle->setObjectName(QStringLiteral("chatEmptySubtitle"));
    subtitle->setFont(pixelFont(12));
    column->addWidget(subtitle);
    auto* chips = new QVBoxLayout;
    chips->setContentsMargins(0, 8, 0, 0);
    chips->setSpacing(8);
    for (const QString& suggestion : kSuggestions) {
        auto* chip = new MacSuggestionChip(suggestion, m_emptyState);
        chip->setObjectName(QStringLiteral("chatSuggestionChip"));
        chip->setFocusPolicy(Qt::TabFocus);
        connect(chip, &QAbstractButton::clicked, this, [this, suggestion] {
            // Put in as an edit of the field, which passes it on: Undo brings back a question typed before.
            QTextCursor cursor = m_input->textCursor();
            cursor.select(QTextCursor::Document);
            cursor.insertText(suggestion);
            m_input->setTextCursor(cursor);
            // Chosen with Space, the question is then sent with Return.
            if (QApplication::focusWidget() && m_chips.contains(QApplication::focusWidget()))
                m_input->setFocus(Qt::OtherFocusReason);
        });
        chips->addWidget(chip, 0, Qt::AlignHCenter);
        m_chips.append(chip);
    }
    column->addLayout(chips);
    return m_emptyState;
}

QWidget* ChatSheet::buildErrorBanner()
{
    m_errorBanner = new QWidget(this);
    m_errorBanner->setObjectName(QStringLiteral("chatErrorBanner"));
    m_errorBanner->setAttribute(Qt::WA_StyledBackground);
    auto* row = new QHBoxLayout(m_errorBanner);
    row->setContentsMargins(16, 8, 16, 8);
    row->setSpacing(8);
    m_errorIcon = new QLabel(m_errorBanner);
    row->addWidget(m_errorIcon, 0, Qt::AlignTop);
    auto* text = new BannerText(m_errorBanner);
    m_errorText = text;
    m_errorText->setObjectName(QStringLiteral("chatErrorText"));
    m_errorText->setFont(pixelFont(11));
    row->addWidget(m_errorText, 1, Qt::AlignVCenter);
    auto* dismiss = new QPushButton(QStringLiteral("Dismiss"), m_errorBanner);
    dismiss->setObjectName(QStringLiteral("chatDismissErrorButton"));
    dismiss->setFlat(true);
    dismiss->setFont(pixelFont(11));
    dismiss->setCursor(Qt::PointingHandCursor);
    // A flat button draws no focus frame: the ring shows that Tab has reached it.
    keyboard_focus::ringOver(dismiss, 4);
    // Not the sheet's default button: Return pressed in the conversation (after selecting text there) would
    // otherwise throw the message away unread.
    dismiss->setAutoDefault(false);
    connect(dismiss, &QPushButton::clicked, this, [this] { m_viewModel->setErrorMessage(std::nullopt); });
    row->addWidget(dismiss, 0, Qt::AlignVCenter);
    return m_errorBanner;
}

QWidget* ChatSheet::buildInputArea()
{
    auto* area = new QWidget(this);
    area->setObjectName(QStringLiteral("chatInputArea"));
    auto* row = new QHBoxLayout(area);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(12);
    m_input = new QPlainTextEdit(area);
    m_input->setObjectName(QStringLiteral("chatInputField"));
    m_input->setAccessibleName(QStringLiteral("Question"));
    m_input->setPlaceholderText(QStringLiteral("Ask about this note..."));
    m_input->setFrameShape(QFrame::NoFrame);
    m_input->setTabChangesFocus(true);
    m_input->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_input->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_input->setFont(pixelFont(13));
    m_input->document()->setDocumentMargin(0);
    m_input->installEventFilter(this);
    connect(m_input, &QPlainTextEdit::textChanged, this, [this] {
        if (!m_syncingInput)
            m_viewModel->setInputText(m_input->toPlainText());
        growInput();
        refreshSendButton();
    });
    row->addWidget(m_input, 1, Qt::AlignVCenter);
    m_sendButton = plainButton(QStringLiteral("chatSendButton"), QStringLiteral("Send message"), area);
    m_sendButton->setIconSize({ 24, 24 });
    connect(m_sendButton, &QToolButton::clicked, this, [this] {
        // Disabled by the send, the button would pass the keyboard on to the next control, the one that clears
        // the conversation: the next question is typed where this one was.
        keepKeyboardFrom(m_sendButton, m_input);
        m_viewModel->sendMessage();
    });
    row->addWidget(m_sendButton, 0, Qt::AlignVCenter);
    growInput();
    return area;
}

QWidget* ChatSheet::separator()
{
    auto* line = new QWidget(this);
    line->setFixedHeight(1);
    line->setAttribute(Qt::WA_StyledBackground);
    m_separators.append(line);
    return line;
}

void ChatSheet::growInput()
{
    // From one to five lines of text, then it scrolls. The lines are the field's own, wrapped ones included,
    // and each is given the room the field lays it out in (whole pixels would leave the last line short).
    int lines = 0;
    for (QTextBlock block = m_input->document()->begin(); block.isValid(); block = block.next())
        lines += std::max(1, block.layout()->lineCount());
    lines = std::clamp(lines, 1, 5);
    const int lineHeight = qCeil(QFontMetricsF(m_input->font()).lineSpacing());
    m_input->setFixedHeight(lines * lineHeight + 20 + 2);
}

void ChatSheet::refreshMessages()
{
    const qsizetype before = m_model->messages().size();
    m_model->setMessages(m_viewModel->messages());
    // Text selected in a message no longer shown (a cleared conversation) shows nowhere, yet the copy
    // shortcut would still copy it instead of the message the keyboard is on.
    const QUuid selected = m_delegate->selectionMessage();
    if (!selected.isNull()
        && std::none_of(m_viewModel->messages().begin(), m_viewModel->messages().end(),
            [&selected](const ChatService::ChatMessage& message) { return message.id == selected; }))
        m_delegate->clearSelection();
    const bool empty = m_viewModel->messages().isEmpty();
    m_emptyScroll->setVisible(empty);
    m_list->setVisible(!empty || m_viewModel->isLoading());
    m_clearButton->setVisible(!empty);
    // Opening on a stored conversation does not scroll; every later change of the count does.
    if (m_appeared && before != m_model->messages().size())
        scrollToBottom();
}

void ChatSheet::refreshLoading()
{
    const bool loading = m_viewModel->isLoading();
    const bool following = followsTheEnd();
    m_model->setTyping(loading);
    m_list->setVisible(!m_viewModel->messages().isEmpty() || loading);
    // The typing row comes below the question just asked: the user following the end sees it too.
    if (loading && following)
        scrollToBottom();
    if (loading) {
        m_typingAnimation->stop();
        m_typingAnimation->start();
    } else {
        m_typingAnimation->stop();
    }
    refreshSendButton();
}

void ChatSheet::refreshError()
{
    const std::optional<QString>& error = m_viewModel->errorMessage();
    m_errorBanner->setVisible(error.has_value());
    static_cast<BannerText*>(m_errorText)->setText(error.value_or(QString()));
}

bool ChatSheet::followsTheEnd() const
{
    const QScrollBar* bar = m_list->verticalScrollBar();
    return m_appeared && m_list->isVisible() && bar->value() >= bar->maximum();
}

void ChatSheet::refreshSendButton()
{
    const bool canSend = m_viewModel->canSend();
    m_sendButton->setEnabled(canSend);
    const QColor colour = canSend ? ThemeManager::themeAccent() : QColor(142, 142, 147);
    const QPixmap glyph = symbols::pixmap(QStringLiteral("arrow-up-circle-fill"), 24, colour, devicePixelRatioF());
    QIcon icon(glyph);
    // The disabled button is drawn in this grey, not in the toolkit's own fainter shade of it.
    icon.addPixmap(glyph, QIcon::Disabled);
    m_sendButton->setIcon(icon);
}

void ChatSheet::refreshTheme()
{
    m_delegate->invalidate();
    const QColor secondary = palette::secondaryText();
    const qreal ratio = devicePixelRatioF();
    m_clearButton->setIcon(QIcon(symbols::pixmap(QStringLiteral("arrow-counterclockwise"), 16, secondary, ratio)));
    m_closeButton->setIcon(QIcon(symbols::pixmap(QStringLiteral("xmark-circle-fill"), 18, secondary, ratio)));
    m_emptyIcon->setPixmap(symbols::pixmap(QStringLiteral("bubble-left-and-bubble-right-fill"), 40,
        palette::withOpacity(ThemeManager::themeAccent(), 0.8), ratio));
    m_errorIcon->setPixmap(
        symbols::pixmap(QStringLiteral("exclamationmark-triangle-fill"), 14, QColor(255, 149, 0), ratio));
    const QString line = QStringLiteral("background: %1;").arg(palette::css(hairline()));
    for (QWidget* separator : std::as_const(m_separators))
        separator->setStyleSheet(line);
    const bool dark = ThemeManager::isDarkMode();
    m_errorBanner->setStyleSheet(
        QStringLiteral("#chatErrorBanner { background: %1; } QLabel, QTextEdit { color: %2; background: transparent; }")
            .arg(palette::css(palette::withOpacity(QColor(255, 149, 0), dark ? 0.08 : 0.12)), palette::css(secondary)));
    m_input->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; color: %2; border-radius: 8px; padding: 10px 12px; }")
            .arg(palette::css(palette::withOpacity(dark ? Qt::white : Qt::black, dark ? 0.08 : 0.05)),
                palette::css(palette::primaryText())));
    const QString primary = palette::css(palette::primaryText());
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(primary));
    m_emptyState->findChild<QLabel*>(QStringLiteral("chatEmptyHeadline"))
        ->setStyleSheet(QStringLiteral("color: %1;").arg(primary));
    m_emptyState->findChild<QLabel*>(QStringLiteral("chatEmptySubtitle"))
        ->setStyleSheet(QStringLiteral("color: %1;").arg(palette::css(secondary)));
    // The slim scroll bar of the app's other lists, in this theme's colours, not the toolkit's with arrows.
    m_list->verticalScrollBar()->setStyleSheet(palette::thinScrollBarStyle());
    m_input->verticalScrollBar()->setStyleSheet(palette::thinScrollBarStyle());
    m_errorText->verticalScrollBar()->setStyleSheet(palette::thinScrollBarStyle());
    refreshSendButton();
    if (m_appeared)
        placeEveryRow();
    m_list->doItemsLayout();
    update();
}

bool ChatSheet::everyRowPlaced() const
{
    const int rows = m_model->rowCount();
    return rows == 0 || m_list->visualRect(m_model->index(rows - 1)).isValid();
}

void ChatSheet::placeEveryRow()
{
    if (m_list->layoutMode() == QListView::SinglePass)
        return;
    m_list->setLayoutMode(QListView::SinglePass);
    if (!everyRowPlaced())
        m_list->doItemsLayout();
}

void ChatSheet::scrollToBottom()
{
    placeEveryRow();
    // The typing row too, when it is the last.
    if (m_model->rowCount() > 0)
        m_list->scrollTo(m_model->index(m_model->rowCount() - 1), QAbstractItemView::PositionAtBottom);
}

void ChatSheet::submitInput()
{
    if (!m_viewModel->canSend())
        return;
    m_viewModel->sendMessage();
}

void ChatSheet::clearChat()
{
    m_viewModel->setMessages({});
    m_viewModel->setErrorMessage(std::nullopt);
    m_viewModel->clearPersistedHistory();
}

void ChatSheet::showClearConfirmation()
{
    auto* alert = newAlertBox(this, QMessageBox::Warning, QStringLiteral("Clear Chat History"),
        QStringLiteral("Are you sure you want to clear the chat history?"));
    alert->setObjectName(QStringLiteral("clearChatConfirmation"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Return keeps the history: clearing takes a deliberate click.
    alert->setDefaultButton(alert->addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole));
    QPushButton* clear = alert->addButton(QStringLiteral("Clear"), QMessageBox::DestructiveRole);
    connect(alert, &QMessageBox::finished, this, [this, alert, clear] {
        if (alert->clickedButton() == clear) {
            clearChat();
            // The clear button is gone and the list empty: the keyboard would land on the close button.
            m_input->setFocus(Qt::OtherFocusReason);
        }
    });
    alert->open();
}

void ChatSheet::showShareMenu(const QModelIndex& index, const QPoint& globalPosition)
{
    const auto message = index.data(MacMessageBubble::kMessageRole).value<ChatService::ChatMessage>();
    QMenu* menu = MacMessageBubble::shareMenu(message, this);
    menu->popup(globalPosition);
}

void ChatSheet::showShareMenuOfCurrent()
{
    const QModelIndex current = m_list->currentIndex();
    if (!current.isValid() || !current.data(MacMessageBubble::kMessageRole).isValid())
        return;
    QStyleOptionViewItem option;
    option.initFrom(m_list);
    option.rect = m_list->visualRect(current);
    const QRect share = m_delegate->shareButtonRect(option, current);
    if (share.isEmpty())
        return;
    showShareMenu(current, m_list->viewport()->mapToGlobal(share.bottomLeft()));
}

QModelIndex ChatSheet::lowestShownMessage() const
{
    const QRect shown = m_list->viewport()->rect();
    for (int row = int(m_model->messages().size()) - 1; row >= 0; --row) {
        const QModelIndex index = m_model->index(row);
        if (m_list->visualRect(index).intersects(shown))
            return index;
    }
    return m_model->messages().isEmpty() ? QModelIndex() : m_model->index(int(m_model->messages().size()) - 1);
}

void ChatSheet::setVisible(bool visible)
{
    // Before the dialog places itself over its window, which keeps it on the screen only as far as it fits.
    if (visible && !isVisible())
        screen_fit::fit(*this, kLeastSize);
    QDialog::setVisible(visible);
}

void ChatSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_appeared)
        return;
    // Moved to another screen, it fits that one.
    screen_fit::follow(*this, kLeastSize);
    // Its icons are drawn for one scale: on a screen of another they blurred until the theme changed.
    connect(windowHandle(), &QWindow::screenChanged, this, &ChatSheet::refreshTheme);
    m_viewModel->loadPersistedMessages();
    m_appeared = true;
    m_input->setFocus();
}

void ChatSheet::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), sheetBackground());
}

bool ChatSheet::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_input && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            submitInput();
            return true;
        }
    }
    if (watched == m_list->viewport() && m_delegate) {
        const auto type = event->type();
        if (type == QEvent::MouseButtonPress || type == QEvent::MouseMove || type == QEvent::MouseButtonDblClick) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            const QPoint at = mouse->position().toPoint();
            QStyleOptionViewItem option;
            option.widget = m_list;
            if (type == QEvent::MouseMove) {
                if (mouse->buttons() & Qt::LeftButton) {
                    // Keeps to the bubble the selection started in, wherever the pointer goes.
                    const auto& messages = m_model->messages();
                    for (int row = 0; row < messages.size(); ++row) {
                        const QModelIndex index = m_model->index(row);
                        if (messages.at(row).id == m_delegate->selectionMessage()) {
                            option.rect = m_list->visualRect(index);
                            m_delegate->extendSelection(option, index, at);
                            m_list->viewport()->update();
                            break;
                        }
                    }
                }
            } else if (mouse->button() == Qt::LeftButton) {
                const QModelIndex index = m_list->indexAt(at);
                option.rect = m_list->visualRect(index);
                if (type == QEvent::MouseButtonDblClick)
                    m_delegate->selectWord(option, index, at);
                else
                    m_delegate->beginSelection(option, index, at);
                m_list->setFocus(Qt::MouseFocusReason);
                m_list->viewport()->update();
            }
        }
        // Text selected with the mouse is what a middle click pastes, as with the desktop's other text.
        QClipboard* clipboard = QGuiApplication::clipboard();
        if (type == QEvent::MouseButtonRelease && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton
            && m_delegate->hasSelection() && clipboard->supportsSelection())
            clipboard->setText(m_delegate->selectedText(), QClipboard::Selection);
    }
    if (watched == m_list) {
        switch (event->type()) {
        case QEvent::FocusIn: {
            // Reached from the keyboard, the conversation starts at the newest message on screen.
            const auto reason = static_cast<QFocusEvent*>(event)->reason();
            if (reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason
                && reason != Qt::ActiveWindowFocusReason && !m_list->currentIndex().isValid())
                m_list->setCurrentIndex(lowestShownMessage());
            m_list->viewport()->update();
            break;
        }
        case QEvent::FocusOut:
            m_list->viewport()->update();
            break;
        case QEvent::KeyPress: {
            auto* key = static_cast<QKeyEvent*>(event);
            if (key->matches(QKeySequence::Copy)) {
                if (m_delegate->hasSelection()) {
                    QGuiApplication::clipboard()->setText(m_delegate->selectedText());
                    return true;
                }
                const QVariant message = m_list->currentIndex().data(MacMessageBubble::kMessageRole);
                if (message.isValid()) {
                    MacMessageBubble::copyToPasteboard(message.value<ChatService::ChatMessage>());
                    return true;
                }
            }
            if (key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) {
                showShareMenuOfCurrent();
                return true;
            }
            // After a click in a bubble, what the user types is the next question, not a search of the list.
            const QString text = key->text();
            if (!text.isEmpty() && text.at(0).isPrint()
                && !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))) {
                m_input->setFocus(Qt::OtherFocusReason);
                QCoreApplication::sendEvent(m_input, key);
                return true;
            }
            break;
        }
        case QEvent::ContextMenu:
            if (static_cast<QContextMenuEvent*>(event)->reason() == QContextMenuEvent::Keyboard) {
                showShareMenuOfCurrent();
                return true;
            }
            break;
        default:
            break;
        }
    }
    if (watched == m_input && event->type() == QEvent::Resize)
        growInput();
    if (watched == m_list && event->type() == QEvent::Resize) {
        // The banner, a question of several lines or a lower window take their height from the conversation:
        // a user following its end keeps the newest message in sight instead of finding it hidden below. Seen
        // before the list takes in its new height, scrolled once it has.
        const auto* resize = static_cast<QResizeEvent*>(event);
        if (resize->size().height() < resize->oldSize().height() && followsTheEnd())
            QMetaObject::invokeMethod(this, &ChatSheet::scrollToBottom, Qt::QueuedConnection);
    }
    if (watched == m_title && (event->type() == QEvent::Resize || event->type() == QEvent::FontChange)) {
        const QString full = headerTitle(m_noteTitle);
        m_title->setText(m_title->fontMetrics().elidedText(full, Qt::ElideRight, m_title->width()));
    }
    return QDialog::eventFilter(watched, event);
}

void ChatSheet::changeEvent(QEvent* event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        refreshTheme();
}

} // namespace pendra
