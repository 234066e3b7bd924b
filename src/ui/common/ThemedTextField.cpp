#include "ui/common/ThemedTextField.h"

#include "ui/common/AccentCaret.h"
#include "ui/common/OneLineValidator.h"
#include "ui/common/Palette.h"
#include "ui/common/ThemeManager.h"
#include "ui/common/ThemedTextEditor.h"

#include <QEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPainter>
#include <QProxyStyle>
#include <QScrollBar>
#include <QAbstractTextDocumentLayout>
#include <QTextBlock>
#include <QTextLayout>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>
#include <cmath>

namespace pendra {

namespace {

    // Hides Qt's caret; ours is drawn in the accent colour.
    class NoCaretStyle : public QProxyStyle {
    public:
        int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override
        {
            if (metric == PM_TextCursorWidth)
                return 0;
            return QProxyStyle::pixelMetric(metric, option, widget);
        }
    };

    class LineEditor : public QLineEdit {
    public:
        explicit LineEditor(QWidget* parent)
            : QLineEdit(parent)
        {
            auto* style = new NoCaretStyle;
            style->setParent(this);
            setStyle(style);
            // The field draws on its host's fill. Under the application's style sheet a line edit
            // fills its base regardless of a transparent palette, so the sheet says it.
            setStyleSheet(QStringLiteral("QLineEdit { background: transparent; border: none; }"));
            // A line edit silently cuts text at 32,767 characters; a long pasted address must stay whole.
            setMaxLength(INT_MAX);
            setValidator(new OneLineValidator(this));
            caret = new AccentCaret(this, this, [this] { return cursorRect(); });
            connect(this, &QLineEdit::cursorPositionChanged, caret, &AccentCaret::restartBlink);
            connect(this, &QLineEdit::textChanged, caret, &AccentCaret::restartBlink);
        }
        AccentCaret* caret = nullptr;

    protected:
        void paintEvent(QPaintEvent* event) override
        {
            QLineEdit::paintEvent(event);
            QPainter painter(this);
            caret->paint(painter);
        }
    };

    class WrappingEditor : public QTextEdit {
    public:
        explicit WrappingEditor(QWidget* parent)
            : QTextEdit(parent)
        {
            setAcceptRichText(false);
            setFrameShape(QFrame::NoFrame);
            setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            setLineWrapMode(QTextEdit::WidgetWidth);
            setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
            setTabChangesFocus(true);
            setCursorWidth(0);
            document()->setDocumentMargin(0);
            viewport()->setAutoFillBackground(false);
            caret = new AccentCaret(this, viewport(), [this] { return cursorRect(); });
            connect(this, &QTextEdit::cursorPositionChanged, caret, &AccentCaret::restartBlink);
        }
        AccentCaret* caret = nullptr;
        QString placeholder;

        // The last line that fits, elided, while the text runs on past it and the field is not being
        // edited (the editor scrolls instead); empty otherwise. line receives where that line lies.
        QString truncatedLastLine(QRectF* line = nullptr) const
        {
            if (hasFocus())
                return {};
            // Lays the text out now if it has not been yet.
            document()->documentLayout()->documentSize();
            const qreal offset = verticalScrollBar()->value();
            const qreal visibleBottom = offset + viewport()->height();
            QRectF lastFitting;
            int lastStart = -1;
            for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
                const QTextLayout* layout = block.layout();
                for (int i = 0; layout && i < layout->lineCount(); ++i) {
                    const QTextLine textLine = layout->lineAt(i);
                    const QRectF rect = textLine.naturalTextRect().translated(layout->position());
                    if (rect.bottom() > visibleBottom + 0.5) {
                        if (lastStart < 0)
                            return {};
                        if (line)
                            *line = QRectF(0, lastFitting.top() - offset, viewport()->width(), lastFitting.height());
                        QString rest = toPlainText().mid(lastStart);
                        rest.replace(QLatin1Char('\n'), QLatin1Char(' '));
                        return fontMetrics().elidedText(rest, Qt::ElideRight, viewport()->width());
                    }
                    lastFitting = rect;
                    lastStart = block.position() + textLine.textStart();
                }
            }
            return {};
        }

    protected:
        void paintEvent(QPaintEvent* event) override
        {
            QRectF lastLine;
            const QString truncated = truncatedLastLine(&lastLine);
            if (truncated.isEmpty()) {
                QTextEdit::paintEvent(event);
            } else {
                // The lines above as laid out, then the last one elided, so a cut-off text shows that it is.
                const QRect above = event->rect() & QRect(0, 0, viewport()->width(), int(lastLine.top()));
                if (!above.isEmpty()) {
                    QPaintEvent aboveOnly(above);
                    QTextEdit::paintEvent(&aboveOnly);
                }
            }
            QPainter painter(viewport());
            if (!truncated.isEmpty()) {
                painter.setFont(font());
                painter.setPen(palette().color(QPalette::Text));
                const bool rightToLeft = truncated.isRightToLeft();
                painter.setLayoutDirection(rightToLeft ? Qt::RightToLeft : Qt::LeftToRight);
                painter.drawText(lastLine,
                    Qt::TextSingleLine | Qt::AlignTop | (rightToLeft ? Qt::AlignRight : Qt::AlignLeft), truncated);
            }
            if (toPlainText().isEmpty() && !placeholder.isEmpty()) {
                painter.setPen(palette().color(QPalette::PlaceholderText));
                painter.drawText(viewport()->rect(), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, placeholder);
            }
            caret->paint(painter);
        }
        void insertFromMimeData(const QMimeData* source) override
        {
            // A field holds one paragraph: pasted line breaks become spaces.
            if (source && source->hasText()) {
                QString text = source->text();
                text.replace(QLatin1String("\r\n"), QLatin1String(" "));
                for (QChar& c : text)
                    if (OneLineValidator::isLineBreak(c))
                        c = QLatin1Char(' ');
                insertPlainText(text);
            }
        }
    };

} // namespace

ThemedTextField::ThemedTextField(QWidget* parent)
    : QWidget(parent)
{
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
    rebuildEditor();
    connect(&ThemeManager::shared(), &ThemeManager::themeChanged, this, &ThemedTextField::applyTextColor);
}

ThemedTextField::~ThemedTextField()
{
    // The editor's last focus change must not commit into a field that is going away.
    if (m_editor)
        m_editor->removeEventFilter(this);
}

QWidget* ThemedTextField::editor() const
{
    return m_editor;
}

QLineEdit* ThemedTextField::line() const
{
    return qobject_cast<QLineEdit*>(m_editor.data());
}

QTextEdit* ThemedTextField::wrap() const
{
    return qobject_cast<QTextEdit*>(m_editor.data());
}

QString ThemedTextField::truncatedLastLine() const
{
    const auto* wrapping = static_cast<const WrappingEditor*>(wrap());
    return wrapping ? wrapping->truncatedLastLine() : QString();
}

QString ThemedTextField::text() const
{
    if (line())
        return line()->text();
    return wrap() ? documentText(wrap()->document()) : QString();
}

void ThemedTextField::setText(const QString& text)
{
    if (text == this->text())
        return;
    m_settingText = true;
    if (line())
        line()->setText(text);
    else if (wrap())
        wrap()->setPlainText(text);
    m_settingText = false;
    updateWrappingHeight();
}

void ThemedTextField::setPlaceholder(const QString& placeholder)
{
    m_placeholder = placeholder;
    if (line())
        line()->setPlaceholderText(placeholder);
    if (auto* wrapping = static_cast<WrappingEditor*>(wrap())) {
        wrapping->placeholder = placeholder;
        wrapping->viewport()->update();
    }
    updateWrappingHeight();
}

void ThemedTextField::setTextColor(const QColor& colour)
{
    m_textColor = colour;
    applyTextColor();
}

void ThemedTextField::applyTextColor()
{
    QWidget* edit = editor();
    if (!edit)
        return;
    QPalette p = edit->palette();
    p.setColor(QPalette::Text, m_textColor.isValid() ? m_textColor : palette::primaryText());
    p.setColor(QPalette::PlaceholderText, palette::secondaryText());
    p.setColor(QPalette::Base, Qt::transparent);
    edit->setPalette(p);
}

void ThemedTextField::setMaxLines(int maxLines)
{
    const int lines = maxLines < 2 ? 1 : maxLines;
    if (lines == m_maxLines)
        return;
    const bool wasWrapping = isWrapping();
    m_maxLines = lines;
    if (wasWrapping != isWrapping())
        rebuildEditor();
    updateWrappingHeight();
}

QColor ThemedTextField::cursorColor() const
{
    return m_caret ? m_caret->cursorColor() : QColor();
}

void ThemedTextField::rebuildEditor()
{
    const QString current = text();
    const bool hadFocus = editor() && editor()->hasFocus();
    if (m_editor) {
        m_editor->removeEventFilter(this);
        delete m_editor;
    }
    if (isWrapping()) {
        auto* wrap = new WrappingEditor(this);
        wrap->setPlainText(current);
        wrap->placeholder = m_placeholder;
        wrap->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        connect(wrap, &QTextEdit::textChanged, this, [this] {
            updateWrappingHeight();
            if (!m_settingText)
                emit textEdited(text());
        });
        wrap->viewport()->installEventFilter(this);
        m_editor = wrap;
        m_caret = wrap->caret;
    } else {
        auto* line = new LineEditor(this);
        line->setFrame(false);
        line->setText(current);
        line->setPlaceholderText(m_placeholder);
        connect(line, &QLineEdit::textChanged, this, [this] {
            if (!m_settingText)
                emit textEdited(text());
        });
        m_editor = line;
        m_caret = line->caret;
    }
    QWidget* edit = editor();
    edit->installEventFilter(this);
    edit->setFont(font());
    m_layout->addWidget(edit);
    setFocusProxy(edit);
    edit->setAccessibleName(accessibleName());
    applyTextColor();
    if (hadFocus)
        edit->setFocus();
}

int ThemedTextField::wrappingHeight(
    const QFont& font, const QString& text, const QString& placeholder, int width, int maxLines)
{
    const QFontMetricsF metrics(font);
    const int line = int(std::ceil(metrics.ascent() + metrics.descent() + metrics.leading()));
    const int maximum = std::max(1, maxLines) * line;
    const QString measured = text.isEmpty() ? placeholder : text;
    const int available = width > 0 ? width : 800;
    // Laid out as the editor lays it out: a word longer than the width breaks where it reaches the edge,
    // so a title without spaces grows to its second line instead of being cut on its first.
    qreal laidOut = 0;
    if (!measured.isEmpty()) {
        QTextLayout layout(measured, font);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine textLine = layout.createLine(); textLine.isValid(); textLine = layout.createLine()) {
            textLine.setLineWidth(available);
            laidOut += textLine.height();
        }
        layout.endLayout();
    }
    const int textHeight = int(std::ceil(laidOut));
    return std::min(maximum, std::max(line, textHeight)) + 2;
}

void ThemedTextField::updateWrappingHeight()
{
    if (!wrap())
        return;
    const int height = wrappingHeight(wrap()->font(), text(), m_placeholder, wrap()->viewport()->width(), m_maxLines);
    if (wrap()->height() != height || wrap()->minimumHeight() != height) {
        wrap()->setFixedHeight(height);
        updateGeometry();
    }
}

void ThemedTextField::commit()
{
    if (m_onCommit)
        m_onCommit();
    emit committed();
}

bool ThemedTextField::eventFilter(QObject* watched, QEvent* event)
{
    // The text wraps at the viewport's width, which is set only after the editor's own resize event.
    if (wrap() && watched == wrap()->viewport() && event->type() == QEvent::Resize) {
        updateWrappingHeight();
        return false;
    }
    if (watched != editor())
        return QWidget::eventFilter(watched, event);
    switch (event->type()) {
    case QEvent::KeyPress: {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            m_didFireOnCommitFromReturnKey = true;
            commit();
            // The window takes the focus, which ends the editing.
            if (editor()->hasFocus()) {
                if (QWidget* window = this->window(); window && window != editor())
                    window->setFocus(Qt::OtherFocusReason);
                editor()->clearFocus();
            }
            if (!m_editing)
                m_didFireOnCommitFromReturnKey = false;
            return true;
        }
        break;
    }
    case QEvent::StyleChange:
        // A style sheet set again over the editor puts back the palette it first found, the colours of an
        // earlier theme: the current ones go on again.
        applyTextColor();
        break;
    case QEvent::FocusIn:
        m_editing = true;
        break;
    case QEvent::FocusOut: {
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // A context menu or another window taking the keyboard does not end the editing.
        if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason)
            break;
        if (!m_editing)
            break;
        m_editing = false;
        // A wrapped field left scrolled down to its caret would show its last lines under the cut-off
        // bottom of the one above: it shows its start again.
        if (wrap())
            wrap()->verticalScrollBar()->setValue(0);
        if (m_didFireOnCommitFromReturnKey)
            m_didFireOnCommitFromReturnKey = false;
        else
            commit();
        break;
    }
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void ThemedTextField::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The editor holds the keyboard, so a screen reader reads its name: the one given to the field.
    if (editor() && editor()->accessibleName() != accessibleName())
        editor()->setAccessibleName(accessibleName());
}

void ThemedTextField::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange && editor()) {
        editor()->setFont(font());
        updateWrappingHeight();
    }
}

} // namespace pendra
