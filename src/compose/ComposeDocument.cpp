// The compose document's state and lifecycle: its window (made, wired to the document, shown,
// closed), the edited mark and the change tracking that autosave reads, the toolbar's and menus'
// validation, and the menu items the document answers itself. Main thread only: the document
// controller creates and deletes the document; the window's signals and the router call it.
// What the window is filled with is in ComposeDocumentLoading.cpp, its editing commands in
// ComposeDocumentEditing.cpp, sending in ComposeDocumentSending.cpp, drafts and autosave in
// ComposeDocumentDrafts.cpp.
#include "compose/ComposeDocument.h"

#include "compose/AutosaveComposeManager.h"
#include "compose/ComposeDocumentSending.h"
#include "compose/ComposeObjectMarkup.h"
#include "compose/ComposeWebView.h"
#include "compose/ComposeWindow.h"
#include "compose/TBVVerticallyExpandingTokenField.h"
#include "platform/Localized.h"
#include "platform/ThreadChecks.h"
#include "shell/Alerts.h"
#include "shell/CustomizableToolbar.h"
#include "shell/DocumentController.h"
#include "shell/WindowController.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLabel>
#include <QLineEdit>
#include <QWindow>

namespace tbv::compose {

ComposeDocument::ComposeDocument(shell::ComposeRequest request) : shell::ComposeDocument(std::move(request))
{
    assertMainThread("the document's window, timer and session belong to the GUI thread");
    m_autosaveTimer.setInterval(AutosaveComposeManager::kAutosaveInterval * 1000);
    connect(&m_autosaveTimer, &QTimer::timeout, this, [this] { autoSave(); });
    m_autosaveTimer.start();
}

ComposeDocument::~ComposeDocument()
{
    *m_cancelled = true;
    finishCommand();
    if (m_closedByUser && !m_autosaveFile.isEmpty())
        if (const std::shared_ptr<AutosaveComposeManager> manager = AutosaveComposeManager::shared())
            manager->removeAutosaveComposeFile(m_autosaveFile);
    if (m_window) {
        m_window->disconnect(this);
        m_window->setShouldClose({});
        delete m_window.data();
    }
}

QWidget *ComposeDocument::window() const
{
    return m_window;
}

void ComposeDocument::showWindows()
{
    assertMainThread("the window is made and shown on the GUI thread");
    if (!m_window) {
        setUpWindow();
        shell::keepWindowOnScreen(m_window, true);
    }
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
    if (composeType() == shell::ComposeTypeAutosave)
        new KeepInFrontAtStart(m_window);
}

// A window brought back at start-up opens while the viewer windows are still coming up, and the
// window manager may bring one of them to the front after it, as late as it maps it. Until the user
// acts (a key or a click) or a few seconds have passed, a viewer window that comes to the front
// puts this one back in front of it; other compose windows are left alone (they would take turns).
KeepInFrontAtStart::KeepInFrontAtStart(QWidget *window) : QObject(window), m_window(window)
{
    qApp->installEventFilter(this);
    connect(qApp, &QGuiApplication::focusWindowChanged, this, [this] {
        QWidget *front = QApplication::activeWindow();
        if (!m_window || !front || front == m_window.data() || front->windowType() != Qt::Window
            || shell::DocumentController::shared().documentOfWindow(front))
            return;
        m_window->raise();
        m_window->activateWindow();
    });
    QTimer::singleShot(kSeconds * 1000, this, &QObject::deleteLater);
}

bool KeepInFrontAtStart::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::MouseButtonPress) {
        qApp->removeEventFilter(this);
        disconnect(qApp, nullptr, this, nullptr);
        deleteLater();
    }
    return QObject::eventFilter(watched, event);
}

void ComposeDocument::setUpWindow()
{
    m_window = new ComposeWindow;
    // In the running application the window has the application's menu, its items answered by
    // this document and the application (without one, as in a tool, the window's own keys serve).
    if (!shell::ActionRouter::shared().responders().isEmpty())
        m_window->installMainMenu();
    m_window->setShouldClose([this] { return windowShouldClose(); });
    connect(m_window, &QObject::destroyed, this, [this] {
        m_closedByUser = true;
        emit closed(this);
    });
    ComposeWebView *editor = m_window->webView();
    const int type = composeType();
    editor->setLeaveTextUnchanged(type == shell::ComposeTypeMessageAs || type == shell::ComposeTypeMessageAsDraft
                                  || type == shell::ComposeTypeAutosave);
    editor->refreshWebViewPreferences();
    wireFields();
    fillIdentityPicker(QString());
    updateSignaturesButton();
    updateSnippetsButton();
    observeStores();
    if (isReplyOrForward())
        loadOriginalMessage();
    else if (type == shell::ComposeTypeAutosave)
        restoreFromAutosave();
    else
        loadNewMessage();
    updateTitle();
    updateToolbar();
    recalculateMessageSize();
}

void ComposeDocument::updateTitle()
{
    if (m_window)
        m_window->setWindowTitle(displayName() + QStringLiteral("[*]"));
}

void ComposeDocument::wireFields()
{
    ComposeWindow *w = m_window;
    for (TBVVerticallyExpandingTokenField *field : {w->toField(), w->ccField(), w->bccField(), w->replyToField()})
        connect(field, &QTextEdit::textChanged, this, [this] {
            if (!m_filling)
                markEdited();
            updateToolbar();
        });
    connect(w->subjectField(), &QLineEdit::textEdited, this, [this] {
        updateTitle();
        markEdited();
    });
    ComposeWebView *editor = w->webView();
    connect(editor, &ComposeWebView::contentChanged, this, [this] {
        setChangedSinceLastAutosave();
        if (!m_settling)
            setDocumentEdited(true);
    });
    connect(editor, &ComposeWebView::objectsChanged, this, [this] { recalculateMessageSize(); });
    connect(editor, &ComposeWebView::objectSizesChanged, this, [this] { recalculateMessageSize(); });
    connect(editor, &ComposeWebView::imagesPreferredSizeChanged, this, [this] { recalculateMessageSize(); });
    connect(editor, &ComposeWebView::bodyReady, this, [this] {
        settleEditor();
        recalculateMessageSize();
        emit bodyLoaded();
    });
    connect(w->identityPicker(), qOverload<int>(&QComboBox::activated), this, [this] { accountChanged(); });
    connect(w->signaturesButton(), qOverload<int>(&QComboBox::activated), this, [this](int index) {
        selectSignatureWithTag(m_window->signaturesButton()->itemData(index).toInt());
    });
    connect(w->imageSizePopup(), qOverload<int>(&QComboBox::activated), this, [this](int index) {
        m_window->webView()->sizeOversizeImagesToSize(m_window->imageSizePopup()->itemData(index).toInt());
        setChangedSinceLastAutosave();
    });
    const std::pair<const char *, void (ComposeDocument::*)()> actions[] = {
        {"send", &ComposeDocument::send},       {"attach", &ComposeDocument::attach},
        {"address", &ComposeDocument::address}, {"fonts", &ComposeDocument::fonts},
        {"colors", &ComposeDocument::colors},   {"addLink", &ComposeDocument::addHyperlink},
        {"pasteAsQuotation", &ComposeDocument::pasteAsQuotation},
        {"saveAsDraft", &ComposeDocument::saveAsDraft}};
    for (const auto &[id, method] : actions)
        if (QAction *action = w->toolbarItem(QLatin1String(id)))
            connect(action, &QAction::triggered, this, [this, method = method] { (this->*method)(); });
}

QString ComposeDocument::displayName() const
{
    const QString subject = m_window ? m_window->subjectField()->text() : request().fields.subject;
    return subject.isEmpty() ? L("noSubject", "(No subject)") : subject;
}

// --- Change tracking and closing ----------------------------------------------------------------

void ComposeDocument::markEdited()
{
    setChangedSinceLastAutosave();
    setDocumentEdited(true);
}

void ComposeDocument::setDocumentEdited(bool edited)
{
    m_edited = edited;
    if (m_window)
        m_window->setWindowModified(edited);
}

// What the document itself puts into the editor (a loaded body, the request's text, resized
// pictures) is not an edit of the user's: changes reported until the editor has done it are
// taken back (the editor runs its calls in order, so the ask comes after them).
void ComposeDocument::settleEditor()
{
    if (!m_window)
        return;
    m_settling = true;
    QPointer<ComposeDocument> self(this);
    m_window->webView()->settleChanges([self](bool) {
        if (!self)
            return;
        self->m_settling = false;
        self->m_changedSinceLastAutosave = true;
    });
}

// The editor says "changed" once until asked; asking re-arms it, keeping the answer for autosave.
void ComposeDocument::rearmChangeTracking()
{
    if (!m_window)
        return;
    QPointer<ComposeDocument> self(this);
    m_window->webView()->takeChangedSinceLastAutosave([self](bool changed) {
        if (self && changed)
            self->m_changedSinceLastAutosave = true;
    });
}

bool ComposeDocument::windowShouldClose()
{
    if (!m_okToClose)
        return false;
    if (m_edited) {
        shell::AlertRequest ask;
        ask.messageText = L("saveDraftOnCloseTitle", "Do you want to save this message as a draft?");
        ask.informativeText = L("saveDraftOnCloseText", "If you don't save it, what you wrote is lost.");
        ask.defaultButton = L("saveButton", "Save");
        ask.alternateButton = L("cancelButtonText", "Cancel");
        ask.otherButton = L("dontSaveButton", "Don't Save");
        const int answer = shell::Alerts::run(ask);
        if (answer == shell::AlertAlternateReturn)
            return false;
        if (answer == shell::AlertDefaultReturn) {
            // The window closes once the draft is safely stored.
            m_closeAfterSave = true;
            saveAsDraft();
            return false;
        }
    }
    m_autosaveTimer.stop();
    return true;
}

void ComposeDocument::applicationWillTerminate()
{
    assertMainThread("it runs the GUI thread's event loop until the autosave is written");
    // The window stays in its autosave file and comes back at the next start: what changed since
    // the last tick is written now (the editor answers through the event loop, so wait for it, a
    // bounded time).
    m_closedByUser = false;
    m_autosaveTimer.stop();
    if (m_window && m_window->webView()->isBodyReady()) {
        auto written = std::make_shared<bool>(false);
        autoSave([written] { *written = true; });
        const QDeadlineTimer deadline(3000);
        while (!*written && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 20);
    }
    if (m_window)
        m_window->disconnect(this);
}

// --- Validation --------------------------------------------------------------------------------

bool ComposeDocument::hasRecipients() const
{
    if (!m_window)
        return false;
    for (auto *field : {m_window->toField(), m_window->ccField(), m_window->bccField()})
        if (!field->toPlainText().trimmed().isEmpty() || !field->objectValue().isEmpty())
            return true;
    return false;
}

bool ComposeDocument::validateAction(const QString &action) const
{
    if (action == QLatin1String("send:"))
        return isSendEnabled();
    if (action == QLatin1String("saveAsDraft:"))
        return isSaveEnabled();
    if (action == QLatin1String("addHyperlink:") || action == QLatin1String("pasteAsQuotation:"))
        return m_window && m_window->webView()->hasFocus();
    return true;
}

void ComposeDocument::updateToolbar()
{
    if (!m_window)
        return;
    if (QAction *send = m_window->toolbarItem(QStringLiteral("send")))
        send->setEnabled(isSendEnabled());
    if (QAction *save = m_window->toolbarItem(QStringLiteral("saveAsDraft")))
        save->setEnabled(isSaveEnabled());
}

void ComposeDocument::enableSendButton(bool enable)
{
    m_okToEnableSendButton = enable;
    updateToolbar();
}

void ComposeDocument::enableSaveButton(bool enable)
{
    m_okToEnableSaveButton = enable;
    updateToolbar();
}

void ComposeDocument::recalculateMessageSize()
{
    if (!m_window)
        return;
    QPointer<QLabel> field = m_window->messageSizeField();
    m_window->webView()->computeObjectBytes([field](qint64 bytes) {
        if (field)
            field->setText(messageSizeText(bytes));
    });
}

bool ComposeDocument::respondsTo(const QString &action) const
{
    static const QStringList own = {QStringLiteral("save:"),         QStringLiteral("performClose:"),
                                    QStringLiteral("showHideToolbar:"), QStringLiteral("customizeToolbar:"),
                                    QStringLiteral("send:"),         QStringLiteral("addHyperlink:"),
                                    QStringLiteral("pasteAsQuotation:")};
    return own.contains(action);
}

bool ComposeDocument::validateMenuItem(QAction *item)
{
    const QString action = shell::ActionRouter::actionOf(item);
    if (action == QLatin1String("showHideToolbar:")) {
        item->setText(m_window && m_window->toolbarShown() ? L("hideToolbar", "Hide Toolbar") : L("showToolbar", "Show Toolbar"));
        return m_window != nullptr;
    }
    if (action == QLatin1String("customizeToolbar:"))
        return m_window != nullptr;
    return validateAction(action == QLatin1String("save:") ? QStringLiteral("saveAsDraft:") : action);
}

void ComposeDocument::perform(const QString &action, QAction *sender)
{
    Q_UNUSED(sender);
    if (action == QLatin1String("save:"))
        saveAsDraft();
    else if (action == QLatin1String("performClose:") && m_window)
        m_window->close();
    else if (action == QLatin1String("showHideToolbar:") && m_window)
        m_window->setToolbarShown(!m_window->toolbarShown());
    else if (action == QLatin1String("customizeToolbar:") && m_window)
        m_window->toolbarItems()->customizeToolbar();
    // A key can outrun the menu's validation: each command is checked again as it runs.
    else if (action == QLatin1String("send:") && validateAction(action))
        send();
    else if (action == QLatin1String("addHyperlink:") && validateAction(action))
        addHyperlink();
    else if (action == QLatin1String("pasteAsQuotation:") && validateAction(action))
        pasteAsQuotation();
}

} // namespace tbv::compose
