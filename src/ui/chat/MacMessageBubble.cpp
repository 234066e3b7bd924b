#include "ui/chat/MacMessageBubble.h"

#include "platform/AtomicFile.h"
#include "ui/chat/UrlOpener.h"
#include "ui/common/AlertBox.h"
#include "ui/common/KeyboardFocusRing.h"
#include "ui/common/MarkdownRenderer.h"
#include "ui/common/Palette.h"
#include "ui/common/SaveDialogMessage.h"
#include "ui/common/Symbols.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QEasingCurve>
#include <QAbstractItemView>
#include <QFileDialog>
#include <QHelpEvent>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentFragment>
#include <QToolTip>

#include <cmath>

#include <algorithm>

namespace pendra {

namespace {

    constexpr int kShareRowHeight = MacMessageBubble::kShareIconSize + 4;
    constexpr int kTypingWidth = 3 * MacMessageBubble::kDotSize + 2 * 4 + 2 * MacMessageBubble::kPadding;
    constexpr int kTypingHeight = MacMessageBubble::kDotSize + 4 + 2 * MacMessageBubble::kPadding;

    MacMessageBubble::SaveLocationChooser& saveChooser()
    {
        static MacMessageBubble::SaveLocationChooser chooser;
        return chooser;
    }

    QFont bubbleFont()
    {
        QFont font = QApplication::font();
        font.setPixelSize(13);
        return font;
    }

    QColor answerBackground()
    {
        return ThemeManager::isDarkMode() ? palette::withOpacity(Qt::white, 0.09)
                                          : palette::withOpacity(Qt::black, 0.06);
    }

    // The answer bubble as it shows over the sheet: what text drawn on it must read against.
    QColor answerSurface()
    {
        const QColor sheet = ThemeManager::isDarkMode() ? ThemeManager::darkSecondaryBackground()
                                                        : QApplication::palette().color(QPalette::Window);
        return palette::over(answerBackground(), sheet);
    }

    bool isTyping(const QModelIndex& index)
    {
        return index.data(MacMessageBubble::kTypingRole).toBool();
    }

    MacMessageBubble::ChatMessage messageAt(const QModelIndex& index)
    {
        return index.data(MacMessageBubble::kMessageRole).value<MacMessageBubble::ChatMessage>();
    }

    // Each line runs in the direction of its own script; a line with no letters to tell (numbers, dates,
    // symbols) runs and aligns with the layout instead of always from the left.
    void directNeutralLines(QTextDocument& document, Qt::LayoutDirection direction)
    {
        if (direction != Qt::RightToLeft)
            return;
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QString text = block.text();
            const bool told = std::any_of(text.begin(), text.end(), [](QChar c) {
                const QChar::Direction own = c.direction();
                return own == QChar::DirL || own == QChar::DirR || own == QChar::DirAL;
            });
            if (told)
                continue;
            QTextBlockFormat format = block.blockFormat();
            format.setLayoutDirection(direction);
            QTextCursor(block).setBlockFormat(format);
        }
    }

    // The list's own direction wins over the option's, which callers building an option by hand leave unset.
    Qt::LayoutDirection directionOf(const QStyleOptionViewItem& option)
    {
        return option.widget ? option.widget->layoutDirection() : option.direction;
    }

    // The row as the list draws it. The list hands a row over at other widths too, to lay it out and to place
    // clicks on it: a bubble measured at one of those came out taller or shorter than its place, and was clicked
    // at another place than it was drawn (its share button missed). Every use takes the width it is drawn at.
    QRect rowRect(const QStyleOptionViewItem& option)
    {
        const auto* list = qobject_cast<const QListView*>(option.widget);
        if (!list)
            return option.rect;
        const int width = std::max(0, list->viewport()->width() - 2 * list->spacing());
        return QRect(option.rect.topLeft(), QSize(width, option.rect.height()));
    }

} // namespace

MacMessageBubble::MacMessageBubble(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

MacMessageBubble::~MacMessageBubble() = default;

int MacMessageBubble::textWidthFor(int rowWidth) const
{
    return std::max(40, rowWidth - kSideSpace - 8 - 2 * kPadding);
}

QTextDocument* MacMessageBubble::document(const ChatMessage& message, int rowWidth, Qt::LayoutDirection direction) const
{
    const int width = textWidthFor(rowWidth);
    const bool dark = ThemeManager::isDarkMode();
    const QRgb accent = ThemeManager::themeAccent().rgba();
    std::shared_ptr<Rendered>& rendered = m_rendered[message.id];
    if (!rendered || rendered->content != message.content || rendered->dark != dark || rendered->accent != accent
        || rendered->direction != direction) {
        rendered = std::make_shared<Rendered>();
        rendered->content = message.content;
        rendered->dark = dark;
        rendered->accent = accent;
        rendered->direction = direction;
        rendered->document = std::make_unique<QTextDocument>();
        if (message.role == ChatMessage::MessageRole::assistant) {
            MarkdownRenderer::render(*rendered->document, message.content,
                // Links in the accent, shaded where it would not read on the bubble (yellow on the light one).
                { bubbleFont(), palette::primaryText(), palette::secondaryText(), palette::accentOn(answerSurface()),
                    dark ? palette::withOpacity(Qt::white, 0.08) : palette::withOpacity(Qt::black, 0.06) });
        } else {
            // A question is shown as typed, never read as Markdown.
            rendered->document->setDefaultFont(bubbleFont());
            rendered->document->setDocumentMargin(0);
            QTextCharFormat format;
            format.setForeground(palette::textOnAccent());
            QTextCursor(rendered->document.get()).insertText(message.content, format);
        }
        directNeutralLines(*rendered->document, direction);
        rendered->width = -1;
    }
    if (rendered->width != width) {
        rendered->document->setTextWidth(width);
        // Short texts get a bubble only as wide as they need.
        const qreal ideal = rendered->document->idealWidth();
        rendered->document->setTextWidth(std::min<qreal>(width, std::ceil(ideal) + 1));
        rendered->width = width;
    }
    return rendered->document.get();
}

void MacMessageBubble::invalidate()
{
    m_rendered.clear();
}

QRect MacMessageBubble::bubbleRect(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QRect row = rowRect(option);
    const bool rightToLeft = directionOf(option) == Qt::RightToLeft;
    // Answers and the typing dots keep to the leading edge, questions to the trailing one.
    const auto placed = [&](bool leading, int width, int height) {
        const bool left = leading != rightToLeft;
        return QRect(left ? row.left() : row.right() + 1 - width, row.top(), width, height);
    };
    if (isTyping(index))
        return placed(true, kTypingWidth, kTypingHeight);
    const ChatMessage message = messageAt(index);
    QTextDocument* doc = document(message, row.width(), directionOf(option));
    const bool answer = message.role == ChatMessage::MessageRole::assistant;
    int width = int(std::ceil(doc->textWidth())) + 2 * kPadding;
    if (answer)
        width = std::max(width, kShareIconSize + 2 * kPadding + 8);
    const int height = int(std::ceil(doc->size().height())) + 2 * kPadding + (answer ? kShareRowHeight : 0);
    return placed(answer, width, height);
}

QRect MacMessageBubble::shareButtonRect(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (isTyping(index) || messageAt(index).role != ChatMessage::MessageRole::assistant)
        return {};
    const QRect bubble = bubbleRect(option, index);
    // A little larger than the glyph, so it is easy to hit; in the bubble's top trailing corner.
    const int left = directionOf(option) == Qt::RightToLeft ? bubble.left() + kPadding - 3
                                                            : bubble.right() + 1 - kPadding - kShareIconSize - 3;
    return QRect(left, bubble.top() + kPadding - 3, kShareIconSize + 6, kShareIconSize + 6);
}

QSize MacMessageBubble::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    return QSize(rowRect(option).width(), bubbleRect(option, index).height());
}

double MacMessageBubble::dotOffset(int dot, double phase)
{
    // One cycle is a second: 0.5 s up, 0.5 s down, each dot 0.15 s behind the one before it.
    double local = std::fmod(phase - 0.15 * dot, 1.0);
    if (local < 0)
        local += 1.0;
    const double rise = local < 0.5 ? local / 0.5 : 1.0 - (local - 0.5) / 0.5;
    return -4.0 * QEasingCurve(QEasingCurve::InOutQuad).valueForProgress(rise);
}

void MacMessageBubble::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect bubble = bubbleRect(option, index);
    QPainterPath shape;
    shape.addRoundedRect(bubble, kCornerRadius, kCornerRadius);
    if (isTyping(index)) {
        painter->fillPath(shape, answerBackground());
        painter->setPen(Qt::NoPen);
        painter->setBrush(QColor(142, 142, 147));
        const bool rightToLeft = directionOf(option) == Qt::RightToLeft;
        for (int dot = 0; dot < 3; ++dot) {
            // The first dot to rise is the one at the leading edge.
            const double x = rightToLeft ? bubble.right() + 1 - kPadding - kDotSize - dot * (kDotSize + 4)
                                         : bubble.left() + kPadding + dot * (kDotSize + 4);
            const double y = bubble.top() + kPadding + 4 + dotOffset(dot, m_typingPhase);
            painter->drawEllipse(QRectF(x, y, kDotSize, kDotSize));
        }
        painter->restore();
        return;
    }
    const ChatMessage message = messageAt(index);
    const bool answer = message.role == ChatMessage::MessageRole::assistant;
    painter->fillPath(shape, answer ? answerBackground() : ThemeManager::themeAccent());
    QTextDocument* doc = document(message, rowRect(option).width(), directionOf(option));
    if (answer) {
        const QRect share = shareButtonRect(option, index);
        symbols::paint(*painter, QStringLiteral("square-and-arrow-up"),
            QRectF(share.center().x() - kShareIconSize / 2.0, share.center().y() - kShareIconSize / 2.0, kShareIconSize,
                kShareIconSize),
            palette::secondaryText());
    }
    const QPoint textOrigin(bubble.left() + kPadding, bubble.top() + kPadding + (answer ? kShareRowHeight : 0));
    painter->translate(textOrigin);
    QAbstractTextDocumentLayout::PaintContext context;
    // Only the lines in sight are drawn: a long answer drawn whole at every repaint made scrolling crawl.
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget)) {
        const QRect shown = option.rect & view->viewport()->rect();
        if (!shown.isEmpty())
            context.clip = QRectF(shown.translated(-textOrigin));
    }
    context.palette.setColor(QPalette::Text, answer ? palette::primaryText() : palette::textOnAccent());
    if (message.id == m_selectionMessage && m_selectionAnchor != m_selectionPosition) {
        QAbstractTextDocumentLayout::Selection selection;
        selection.cursor = QTextCursor(doc);
        selection.cursor.setPosition(std::clamp(m_selectionAnchor, 0, doc->characterCount() - 1));
        selection.cursor.setPosition(
            std::clamp(m_selectionPosition, 0, doc->characterCount() - 1), QTextCursor::KeepAnchor);
        // Readable on both bubbles: a light wash on the accent question, the accent on the grey answer.
        selection.format.setBackground(
            answer ? palette::withOpacity(ThemeManager::themeAccent(), 0.3) : QColor(255, 255, 255, 90));
        context.selections.append(selection);
    }
    doc->documentLayout()->draw(painter, context);
    painter->restore();
    // Apart from the bubble, so it also shows around a question filled with the accent.
    if ((option.state & QStyle::State_HasFocus) && keyboard_focus::showsRing(option.widget))
        keyboard_focus::paintRing(
            *painter, QRectF(bubble).adjusted(-4, -4, 4, 4), kCornerRadius + 3, ThemeManager::themeAccent());
}

bool MacMessageBubble::editorEvent(
    QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() != QEvent::MouseButtonRelease || isTyping(index))
        return QStyledItemDelegate::editorEvent(event, model, option, index);
    auto* mouse = static_cast<QMouseEvent*>(event);
    if (mouse->button() != Qt::LeftButton)
        return false;
    const QPoint position = mouse->position().toPoint();
    if (shareButtonRect(option, index).contains(position)) {
        emit shareRequested(index, mouse->globalPosition().toPoint());
        return true;
    }
    const ChatMessage message = messageAt(index);
    // The release that ends a selection dragged over the text is no click on the link it ends on.
    if (hasSelection())
        return true;
    const QRect bubble = bubbleRect(option, index);
    const bool answer = message.role == ChatMessage::MessageRole::assistant;
    const QPointF inText
        = position - QPointF(bubble.left() + kPadding, bubble.top() + kPadding + (answer ? kShareRowHeight : 0));
    const QString anchor
        = document(message, rowRect(option).width(), directionOf(option))->documentLayout()->anchorAt(inText);
    if (!anchor.isEmpty()) {
        const QUrl url(anchor, QUrl::StrictMode);
        if (MarkdownRenderer::isOpenableLink(url))
            UrlOpener::open(url);
        return true;
    }
    return false;
}

bool MacMessageBubble::helpEvent(
    QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option, const QModelIndex& index)
{
    if (event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    const QRect share = shareButtonRect(option, index);
    if (share.contains(event->pos()))
        QToolTip::showText(event->globalPos(), QStringLiteral("Share response"), view->viewport(), share);
    else
        QToolTip::hideText();
    return true;
}

int MacMessageBubble::textPositionAt(
    const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& position, bool onlyInside) const
{
    if (!index.isValid() || isTyping(index))
        return -1;
    const ChatMessage message = messageAt(index);
    const bool answer = message.role == ChatMessage::MessageRole::assistant;
    const QRect bubble = bubbleRect(option, index);
    QTextDocument* doc = document(message, rowRect(option).width(), directionOf(option));
    const QPointF origin(bubble.left() + kPadding, bubble.top() + kPadding + (answer ? kShareRowHeight : 0));
    const QRectF text(origin, doc->size());
    if (onlyInside && !text.contains(position))
        return -1;
    return doc->documentLayout()->hitTest(QPointF(position) - origin, Qt::FuzzyHit);
}

void MacMessageBubble::beginSelection(
    const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& position)
{
    const int at = textPositionAt(option, index, position, true);
    if (at < 0) {
        clearSelection();
        return;
    }
    m_selectionMessage = messageAt(index).id;
    m_selectionWidth = rowRect(option).width();
    m_selectionAnchor = m_selectionPosition = at;
}

void MacMessageBubble::extendSelection(
    const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& position)
{
    if (m_selectionMessage.isNull() || !index.isValid() || isTyping(index) || messageAt(index).id != m_selectionMessage)
        return;
    const int at = textPositionAt(option, index, position, false);
    if (at >= 0)
        m_selectionPosition = at;
}

void MacMessageBubble::selectWord(const QStyleOptionViewItem& option, const QModelIndex& index, const QPoint& position)
{
    const int at = textPositionAt(option, index, position, true);
    if (at < 0)
        return;
    const ChatMessage message = messageAt(index);
    QTextCursor cursor(document(message, rowRect(option).width(), directionOf(option)));
    cursor.setPosition(at);
    cursor.select(QTextCursor::WordUnderCursor);
    m_selectionMessage = message.id;
    m_selectionWidth = rowRect(option).width();
    m_selectionAnchor = cursor.anchor();
    m_selectionPosition = cursor.position();
}

void MacMessageBubble::clearSelection()
{
    m_selectionMessage = QUuid();
    m_selectionAnchor = m_selectionPosition = 0;
}

QString MacMessageBubble::selectedText() const
{
    if (!hasSelection())
        return {};
    const auto rendered = m_rendered.value(m_selectionMessage);
    if (!rendered || !rendered->document)
        return {};
    QTextCursor cursor(rendered->document.get());
    const int last = rendered->document->characterCount() - 1;
    cursor.setPosition(std::clamp(m_selectionAnchor, 0, last));
    cursor.setPosition(std::clamp(m_selectionPosition, 0, last), QTextCursor::KeepAnchor);
    return cursor.selection().toPlainText();
}

QString MacMessageBubble::exportBaseFileName(const ChatMessage& message)
{
    // Digits 0-9 in every locale, as in the other exports' names: they sort and read the same on every machine.
    const QString stamp = QLocale::c().toString(message.timestamp.toLocalTime(), QStringLiteral("yyyy-MM-dd_HHmmss"));
    const QString id = message.id.toString(QUuid::WithoutBraces).toUpper().left(8);
    return QStringLiteral("AI-Response-%1-%2").arg(stamp, id);
}

QMenu* MacMessageBubble::shareMenu(const ChatMessage& message, QWidget* parent)
{
    auto* menu = new QMenu(parent);
    menu->setObjectName(QStringLiteral("chatShareMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const QColor glyph = palette::secondaryText();
    QPointer<QWidget> owner(parent);
    menu->addAction(symbols::icon(QStringLiteral("doc-plaintext"), glyph), QStringLiteral("Export (.txt)"), menu,
        [message, owner] { exportResponse(message, QStringLiteral("txt"), QString(), owner); });
    menu->addAction(symbols::icon(QStringLiteral("text-document"), glyph), QStringLiteral("Export (.md)"), menu,
        [message, owner] { exportResponse(message, QStringLiteral("md"), QStringLiteral("-Markdown"), owner); });
    menu->addSeparator();
    menu->addAction(symbols::icon(QStringLiteral("doc-on-doc"), glyph), QStringLiteral("Copy"), menu,
        [message] { copyToPasteboard(message); });
    return menu;
}

void MacMessageBubble::copyToPasteboard(const ChatMessage& message)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(message.content);
}

void MacMessageBubble::exportResponse(
    const ChatMessage& message, const QString& extension, const QString& nameSuffix, QWidget* parent)
{
    const QString proposed = exportBaseFileName(message) + nameSuffix + QLatin1Char('.') + extension;
    const QString content = message.content;
    if (saveChooser()) {
        const QString path = saveChooser()(proposed);
        if (!path.isEmpty())
            finishExport(content, path, parent);
        return;
    }
    // A sheet closes with the note screen that opened it (another note shown from the tray or a notification):
    // the save dialog belongs to the window under the sheet, so the file the user then chooses is still written.
    QWidget* host = parent;
    if (parent && parent->window()->parentWidget())
        host = parent->window()->parentWidget()->window();
    auto* dialog = new QFileDialog(host, QStringLiteral("Export Chat Response"));
    dialog->setObjectName(QStringLiteral("exportChatResponseDialog"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setNameFilter(
        extension == QLatin1String("md") ? QStringLiteral("Markdown (*.md)") : QStringLiteral("Plain text (*.txt)"));
    dialog->setDefaultSuffix(extension);
    // Where the user keeps documents, as for a note's export, not wherever the app was started from.
    dialog->setDirectory(saveDialogFolder());
    dialog->selectFile(proposed);
    dialog->setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
    showSaveDialogMessage(dialog, QStringLiteral("Choose where to save this response"));
    QPointer<QWidget> owner(host);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
        [content, owner](const QString& path) { finishExport(content, path, owner); });
    dialog->open();
}

bool MacMessageBubble::finishExport(const QString& content, const QString& path, QWidget* parent)
{
    // A link at the chosen name is replaced by the export, never written through to wherever it points; a file
    // it replaces keeps its permissions (a private one stays private).
    const auto failure = AtomicFile::write(path, content.toUtf8(), AtomicFile::documentModeReplacing(path));
    if (!failure)
        return true;
    auto* alert = newAlertBox(parent, QMessageBox::Information, QStringLiteral("Export Failed"),
        QStringLiteral("Failed to save response: ") + failure->reason());
    alert->setObjectName(QStringLiteral("exportFailedAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setStandardButtons(QMessageBox::Ok);
    alert->open();
    return false;
}

void MacMessageBubble::setSaveLocationChooserForTesting(SaveLocationChooser chooser)
{
    saveChooser() = std::move(chooser);
}

} // namespace pendra
