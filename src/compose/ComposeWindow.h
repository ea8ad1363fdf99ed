#pragma once
// The compose window's widgets: the From pop-up, the recipient fields (To, Cc, Bcc, Reply-To), the
// subject, the signature and template pop-ups, the picture-size pop-up and the message size, the
// HTML editor, the toolbar, and the progress box that replaces them while a message is sent.
// The window decides nothing: its document (ComposeDocument) validates the toolbar, answers
// whether the window may close and acts on every control.
//
// Threads: main thread only. Ownership: a top-level widget that deletes itself when closed; its
// document holds a QPointer to it.
#include <QMainWindow>
#include <QPointer>
#include <QRect>
#include <QSize>

#include <functional>

class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QMenu;
class QToolBar;
class QToolButton;
class QWidget;

namespace tbv::shell {
class CustomizableToolbar;
}

namespace tbv::compose {

class ComposeWebView;
class TBVVerticallyExpandingTokenField;

class ComposeWindow : public QMainWindow {
    Q_OBJECT

public:
    // The toolbar's items by identifier ("send", "attach", "address", "fonts", "colors", "addLink",
    // "pasteAsQuotation", "saveAsDraft", "print").
    static const QStringList &toolbarItemIdentifiers();

    explicit ComposeWindow(QWidget *parent = nullptr);

    TBVVerticallyExpandingTokenField *toField() const { return m_to; }
    TBVVerticallyExpandingTokenField *ccField() const { return m_cc; }
    TBVVerticallyExpandingTokenField *bccField() const { return m_bcc; }
    TBVVerticallyExpandingTokenField *replyToField() const { return m_replyTo; }
    QLineEdit *subjectField() const { return m_subject; }
    QComboBox *identityPicker() const { return m_identity; }
    QComboBox *signaturesButton() const { return m_signatures; }
    // The templates pull-down: its text is the menu's title item, its menu the templates.
    QToolButton *snippetsButton() const { return m_snippets; }
    QMenu *snippetsMenu() const;
    QComboBox *imageSizePopup() const { return m_imageSize; }
    QLabel *messageSizeField() const { return m_messageSize; }
    ComposeWebView *webView() const { return m_webView; }
    static constexpr const char *kToolbarIdentifier = "composeDocumentWindowToolbar";
    QToolBar *toolbar() const { return m_toolbar; }
    // The toolbar's arrangement, which the user chooses with Customize Toolbar (kept for every
    // compose window).
    shell::CustomizableToolbar *toolbarItems() const { return m_toolbarItems; }
    // The toolbar as the user chose it (View > Show/Hide Toolbar); the progress box hides it a while.
    bool toolbarShown() const { return m_toolbarShown; }
    void setToolbarShown(bool shown);
    QAction *toolbarItem(const QString &identifier) const;

    // The application's menu bar; its keys that the window has already (Save, Print, Close) stay
    // the window's own.
    void installMainMenu();

    // Asked before the window closes; false keeps it open.
    void setShouldClose(std::function<bool()> shouldClose) { m_shouldClose = std::move(shouldClose); }

    // Progress mode: only the progress box shows (label, indicator, status) while a message goes out.
    void setProgressDialogMode(bool on);
    bool progressDialogMode() const { return m_progressMode; }
    void setProgress(const QString &label, const QString &status, double value, double maxValue);

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    QWidget *buildHeader();
    QWidget *buildProgressBox();
    void buildToolbar();

    TBVVerticallyExpandingTokenField *m_to = nullptr;
    TBVVerticallyExpandingTokenField *m_cc = nullptr;
    TBVVerticallyExpandingTokenField *m_bcc = nullptr;
    TBVVerticallyExpandingTokenField *m_replyTo = nullptr;
    QLineEdit *m_subject = nullptr;
    QComboBox *m_identity = nullptr;
    QComboBox *m_signatures = nullptr;
    QToolButton *m_snippets = nullptr;
    QComboBox *m_imageSize = nullptr;
    QLabel *m_messageSize = nullptr;
    ComposeWebView *m_webView = nullptr;
    QToolBar *m_toolbar = nullptr;
    shell::CustomizableToolbar *m_toolbarItems = nullptr;
    QWidget *m_editing = nullptr;     // header and editor
    QWidget *m_progressBox = nullptr;
    QLabel *m_progressLabel = nullptr;
    QProgressBar *m_progressIndicator = nullptr;
    QLabel *m_progressStatus = nullptr;
    bool m_progressMode = false;
    bool m_toolbarShown = true;
    QRect m_savedGeometry;
    QSize m_savedMinimum, m_savedMaximum;
    std::function<bool()> m_shouldClose;
};

} // namespace tbv::compose
