#pragma once

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace pendra {

class ThemedTextField;

// The sheet that asks for the address of something to import: a YouTube video (its transcript becomes
// a new note) or a web page (its readable text). It checks the text as the user types, explains what
// the import does, and on a valid submit hands the trimmed URL (for YouTube reduced to what names the
// video) to onImport and closes. The sheet does no network work and creates no note itself.
//
// Submitting: Return in the field or the Import button. The sheet imports at most once per
// presentation: a second Return or a click on Import after the first submit does nothing. Cancel,
// Escape and closing the window never import, and neither does the field losing the focus (a click on
// Cancel after typing a valid address is a cancel, not a submit).
//
// Presenters make a new sheet for each presentation and open() it window-modal; it deletes itself
// when closed. The note screen's and the notes list's sheets are the same class.
class URLInputSheet : public QDialog {
    Q_OBJECT
public:
    enum class Kind { youTube, webPage };
    Q_ENUM(Kind)

    // The sheet's fixed texts: title, subtitle, field label, placeholder, the two messages and the
    // info rows as (symbol, text) pairs.
    struct Texts {
        QString headerSymbol;
        QString title;
        QString subtitle;
        QString fieldLabel;
        QString placeholder;
        QString emptyMessage;
        QString invalidMessage;
        QList<std::pair<QString, QString>> infoRows;
        QString objectPrefix; // "youtubeURL" or "webURL"
        int minimumHeight = 0;
    };
    static Texts texts(Kind kind);

    explicit URLInputSheet(Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return m_kind; }
    // Called once, on the main thread, with the URL to import, before the sheet closes.
    void setOnImport(std::function<void(const QString& url)> onImport) { m_onImport = std::move(onImport); }

    QString urlString() const;
    void setUrlString(const QString& text);
    bool hasAttemptedSubmit() const { return m_hasAttemptedSubmit; }
    // The sheet's validity test on the current text.
    bool isValid() const;
    // The empty-field message for blank text, the format hint otherwise.
    QString validationMessage() const;
    bool showsValidationMessage() const;
    // What onImport gets for the current text.
    QString importedURL() const;
    // The field's border colour now.
    QColor fieldBorderColor() const;

    // Return and the Import button: imports a valid URL once and closes, else shows the message.
    void submit();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refresh();
    void applyTheme();
    void fitHeight();
    int messageRoom(int rowWidth) const;

    Kind m_kind;
    Texts m_texts;
    std::function<void(const QString&)> m_onImport;
    bool m_hasAttemptedSubmit = false;
    bool m_hasImported = false;
    QLabel* m_badge = nullptr;
    QLabel* m_title = nullptr;
    QLabel* m_subtitle = nullptr;
    QLabel* m_fieldLabel = nullptr;
    QWidget* m_fieldFrame = nullptr;
    ThemedTextField* m_field = nullptr;
    QWidget* m_message = nullptr;
    QLabel* m_messageIcon = nullptr;
    QLabel* m_messageText = nullptr;
    QWidget* m_info = nullptr;
    QList<std::pair<QLabel*, QLabel*>> m_infoRows;
    QPushButton* m_cancel = nullptr;
    QPushButton* m_import = nullptr;
    QScrollArea* m_scroll = nullptr;
};

// The YouTube sheet, as the note screen and the notes list present it.
class YouTubeURLInputView : public URLInputSheet {
    Q_OBJECT
public:
    explicit YouTubeURLInputView(QWidget* parent = nullptr)
        : URLInputSheet(Kind::youTube, parent)
    {
    }
};
using YouTubeURLInputModalView = YouTubeURLInputView;

// The web page sheet, as the note screen and the notes list present it.
class WebURLInputView : public URLInputSheet {
    Q_OBJECT
public:
    explicit WebURLInputView(QWidget* parent = nullptr)
        : URLInputSheet(Kind::webPage, parent)
    {
    }
};
using WebURLInputModalView = WebURLInputView;

} // namespace pendra
