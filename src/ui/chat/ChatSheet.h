#pragma once

#include <QDialog>

#include <memory>

class QLabel;
class QListView;
class QPlainTextEdit;
class QScrollArea;
class QTextEdit;
class QToolButton;
class QVariantAnimation;
class QWidget;

namespace pendra {

class ChatMessageListModel;
class ChatViewModel;
class MacMessageBubble;

// The sheet in which the user asks about one note: the stored conversation, three ready-made questions
// while it is empty, the question field (Return sends, Shift+Return starts a line), the typing row while
// an answer is awaited, the last failure in a banner with "Dismiss", and "Clear Chat History" after a
// confirmation. Everything shown comes from the view model; the sheet holds it while it is open, and a
// question still waiting keeps it alive after the sheet has closed.
//
// The note screen opens it with the note's title and a fresh view model:
//     auto* sheet = new ChatSheet(ChatViewModel::create(...), title, window);
//     sheet->setAttribute(Qt::WA_DeleteOnClose);
//     sheet->open();
class ChatSheet : public QDialog {
    Q_OBJECT
public:
    ChatSheet(std::shared_ptr<ChatViewModel> viewModel, const QString& noteTitle, QWidget* parent = nullptr);
    ~ChatSheet() override;

    ChatViewModel& viewModel() const { return *m_viewModel; }
    QString noteTitle() const { return m_noteTitle; }
    ChatMessageListModel* listModel() const { return m_model; }
    QListView* messageList() const { return m_list; }
    MacMessageBubble* bubbleDelegate() const { return m_delegate; }

    // "Ask AI about \"title\"", the title "Untitled" when the note has none.
    static QString headerTitle(const QString& noteTitle);

    void submitInput();
    void clearChat();

    QSize sizeHint() const override { return { 500, 600 }; }
    void setVisible(bool visible) override;

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QWidget* buildHeader();
    QWidget* buildEmptyState();
    QWidget* buildErrorBanner();
    QWidget* buildInputArea();
    QWidget* separator();
    void refreshMessages();
    void refreshLoading();
    void refreshError();
    void refreshSendButton();
    void refreshTheme();
    bool everyRowPlaced() const;
    // Ends the open's layout in batches: the rows not yet placed are placed now, and every later layout
    // places them all.
    void placeEveryRow();
    void scrollToBottom();
    // Whether the conversation is shown scrolled to its end, where a new row or the banner keeps it.
    bool followsTheEnd() const;
    void growInput();
    // Keeps the sheet, and its least size, within the free area of the screen it is on.
    void showClearConfirmation();
    void showShareMenu(const QModelIndex& index, const QPoint& globalPosition);
    // The share menu of the answer that has the list's keyboard focus, under its share button.
    void showShareMenuOfCurrent();
    // The newest message at least partly on screen, or the newest of all.
    QModelIndex lowestShownMessage() const;

    std::shared_ptr<ChatViewModel> m_viewModel;
    QString m_noteTitle;
    bool m_appeared = false;
    bool m_syncingInput = false;

    QLabel* m_title = nullptr;
    QToolButton* m_clearButton = nullptr;
    QToolButton* m_closeButton = nullptr;
    QWidget* m_emptyState = nullptr;
    // Scrolls the suggestions on a screen too short for them, so the question field stays in sight.
    QScrollArea* m_emptyScroll = nullptr;
    QLabel* m_emptyIcon = nullptr;
    QList<QWidget*> m_separators;
    QListView* m_list = nullptr;
    ChatMessageListModel* m_model = nullptr;
    MacMessageBubble* m_delegate = nullptr;
    QVariantAnimation* m_typingAnimation = nullptr;
    QWidget* m_errorBanner = nullptr;
    QLabel* m_errorIcon = nullptr;
    QTextEdit* m_errorText = nullptr;
    QPlainTextEdit* m_input = nullptr;
    QToolButton* m_sendButton = nullptr;
    QList<QWidget*> m_chips;
};

} // namespace pendra
