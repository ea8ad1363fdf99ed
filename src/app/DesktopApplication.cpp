#include "app/DesktopApplication.h"

#include "compose/AutosaveComposeManager.h"
#include "compose/ComposeDocument.h"
#include "compose/ComposeWidgetClasses.h"
#include "compose/RecipientCompletion.h"
#include "compose/SnippetManager.h"
#include "compose/TemplateEditor.h"
#include "core/ApplicationServices.h"
#include "core/Log.h"
#include "database/SQLObject.h"
#include "platform/Localized.h"
#include "platform/StartupTimes.h"
#include "platform/UserDefaults.h"
#include "shell/Alerts.h"
#include "shell/AppDelegate.h"
#include "shell/DocumentController.h"
#include "shell/MessagePrinter.h"
#include "shell/PasswordDialog.h"
#include "shell/RuleWindowHooks.h"
#include "shell/TBVGetDateManager.h"
#include "shell/ViewerWindowManager.h"
#include "shell/WindowController.h"
#include "views/addresses/AddressFetcher.h"
#include "views/addresses/RecipientsEditor.h"
#include "views/main/FolderPane.h"
#include "views/main/FolderResolver.h"
#include "views/main/MainWindowContent.h"
#include "views/main/ModelToolboxServices.h"
#include "views/main/OutlineFolderPane.h"
#include "views/main/ThreePaneManager.h"
#include "views/message/MessagePaneManager.h"
#include "views/message/MessageView.h"
#include "views/message/MessageViewerManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

#include <climits>

namespace tbv::app {

namespace {

void alert(const QString &title, const QString &text)
{
    shell::AlertRequest request;
    request.messageText = title;
    request.informativeText = text;
    shell::Alerts::show(request);
}

} // namespace

DesktopApplication::DesktopApplication(Options options)
    : m_defaults(options.shell.defaults ? options.shell.defaults : &UserDefaults::standard())
{
    m_root = std::make_unique<CompositionRoot>(rootOptions(options));
    addWindowRows();
    options.shell.stopServices = [root = m_root.get()] { root->stop(); };
    // The menus act on the front window's list; the autosave keeps the last message viewer's state.
    if (!options.shell.selection)
        options.shell.selection = &views::activeListSelection;
    if (!options.shell.selectionSummary)
        options.shell.selectionSummary = &views::activeListSelectionSummary;
    if (!options.shell.paneAccess)
        options.shell.paneAccess = &views::activeMessagePaneAccess;
    // Row objects only the cache still holds, idle for two minutes, are let go on the same tick.
    if (!options.shell.autosave)
        options.shell.autosave = [](UserDefaults &d) {
            views::MessageViewerManager::saveActiveDefaults(&d);
            CachedObject::timedFlushCaches(false);
        };
    // The reply-with-template menus list the template store's templates; Window > Templates edits them.
    if (!options.shell.templates)
        options.shell.templates = [] {
            QList<shell::TemplateEntry> entries;
            for (const compose::SnippetMenuEntry &entry : compose::TBVSnippetManager::snippetManager()->snippetMenuEntries())
                if (entry.position > 0)
                    entries << shell::TemplateEntry{entry.tag, entry.title};
            return entries;
        };
    if (!options.shell.openTemplateEditor)
        options.shell.openTemplateEditor = [] { compose::TemplateEditor::showEditor(); };
    // The address collector over the front list; the lists' cells complete as compose's fields do.
    if (!options.shell.openAddressCollector)
        options.shell.openAddressCollector = [this] {
            if (shell::AppDelegate *d = delegate()) {
                const views::CollectionSource source = views::activeListCollectionSource(*d);
                views::AddressFetcher::fetchAddressesForMessages(source.messages, source.saveName, source.window);
            }
        };
    if (!options.shell.openAddressLists)
        options.shell.openAddressLists = [] {
            views::RecipientsEditor::open([](const QString &partial) {
                return compose::RecipientCompletion(compose::RecipientCompletion::sharedSources()).completionsNow(partial).emails();
            });
        };
    m_shell = std::make_unique<shell::ShellApplication>(std::move(options.shell));
}

DesktopApplication::~DesktopApplication()
{
    terminate();
}

// The root of the application: every layer up to the pipeline, the accounts' sessions stopped at the
// end, and the shell's answers to the hooks of the layers below, where a test gave none.
RootOptions DesktopApplication::rootOptions(const Options &options)
{
    RootOptions root;
    root.dataFolder = options.shell.dataFolder;
    root.defaults = m_defaults;
    root.extraCAFile = options.shell.extraCAFile;
    root.userAgentName = QStringLiteral("Tamblevor Mail");
    root.userAgentVersion = QCoreApplication::applicationVersion();
    root.lastLayer = Layer::Pipeline;
    root.terminateAccounts = true;
    root.overrides = options.overrides;
    Overrides &o = root.overrides;
    if (!o.passwordPrompt)
        o.passwordPrompt = [] { return std::make_unique<shell::PasswordDialog>(); };
    if (!o.datePicker)
        o.datePicker = &shell::TBVGetDateManager::getDate;
    if (!o.accountErrors)
        o.accountErrors = [](const AccountErrorReport &report) {
            alert(report.title.isEmpty() ? report.accountName : report.title, report.text);
        };
    if (!o.databaseNotices)
        o.databaseNotices = [](const QString &text) { alert(L("databaseNoticeTitle", "Mail database"), text); };
    if (!o.newMessageNotices)
        o.newMessageNotices = [this](const QVariantMap &params) {
            if (shell::AppDelegate *d = delegate())
                d->postNewMessageNotification(params);
        };
    // The rule actions that print, save or answer with a template go through the windows' renderer.
    if (const std::shared_ptr<shell::MessageRenderer> renderer = options.shell.renderer) {
        if (!o.rulePrint)
            o.rulePrint = [this, renderer](qint64 row) {
                shell::AppDelegate *d = delegate();
                return d && d->printer() && shell::RuleWindowHooks::print(*d->printer(), *renderer, row);
            };
        if (!o.ruleSave)
            o.ruleSave = [renderer](qint64 row, const QString &folder, const QString &fileName) {
                return shell::RuleWindowHooks::save(*renderer, row, folder, fileName);
            };
    }
    // A mailto link clicked in a message opens a compose window, as one from another program does.
    if (!o.composeOpener)
        o.composeOpener = [](const QUrl &mailto) {
            shell::DocumentController::shared().openDocumentWithContentsOfURL(mailto.toString(QUrl::FullyEncoded),
                                                                              shell::DocumentController::Origin::Outside);
        };
    if (!o.ruleTemplates)
        o.ruleTemplates = [](qint64 templateID, qint64 row) -> std::optional<QString> {
            if (templateID < 0 || templateID > INT_MAX)
                return std::nullopt;
            return compose::TBVSnippetManager::filledSnippetForRow(int(templateID), row);
        };
    return root;
}

// The windows' factories and hooks: the viewer window's tabs of three-pane views, their folder pane
// (the outline) and how they find folders in the model, the message viewers opened from the lists
// and restored with the open windows, and the compose widgets the layouts name.
void DesktopApplication::addWindowRows()
{
    using views::ThreePaneManager;
    CompositionRoot &r = *m_root;
    r.addHandler(QStringLiteral("folderPanes"), Layer::Windows, views::FolderPaneFactory(&views::makeOutlineFolderPane),
                 &views::setFolderPaneFactory);
    r.addHandler(QStringLiteral("folderResolver"), Layer::Windows, ThreePaneManager::FolderResolver(&views::shownFoldersForURLs),
                 &ThreePaneManager::setDefaultFolderResolver);
    r.addHandler(QStringLiteral("folderExists"), Layer::Windows, std::function<bool(const QString &)>(&views::folderExistsForURL),
                 &ThreePaneManager::setDefaultFolderExists);
    r.addHandler(QStringLiteral("hasAccounts"), Layer::Windows, std::function<bool()>(&views::modelHasAccounts),
                 &ThreePaneManager::setDefaultHasAccounts);
    r.addHandler(QStringLiteral("viewerWindowContent"), Layer::Windows,
                 shell::ViewerContentFactory(&views::makeViewerWindowContent), &shell::ViewerWindowManager::setContentFactory);
    // Message viewers opened from the lists join the delegate's windows (saved and restored with them).
    r.add(QStringLiteral("messageViewerHooks"), Layer::Windows, true,
          [this](QString *) {
              views::setMessageViewerHooks({m_defaults, [this](views::MessageViewerManager *viewer) {
                                                if (shell::AppDelegate *d = delegate())
                                                    d->addWindowController(viewer);
                                            }});
              return true;
          },
          [] { views::setMessageViewerHooks({}); });
    // A message viewer's compose and print items go to the delegate, as the main window's do.
    r.add(QStringLiteral("messageViewerCommands"), Layer::Windows, true,
          [this](QString *) {
              views::MessageViewerManager::setComposeHandler([this](int type, const TBVMessagePtr &message,
                                                                    const QString &selection) {
                  shell::AppDelegate *d = delegate();
                  if (!d)
                      return;
                  if (!message) {
                      d->openComposeWindow(type, nullptr, QString());
                      return;
                  }
                  const shell::SelectedMessage selected = views::selectedMessageOf(message);
                  d->openComposeWindow(type, &selected, selection.isEmpty() ? QString() : selection);
              });
              views::MessageViewerManager::setPrintHandler([this](const TBVMessagePtr &message,
                                                                  views::MessagePaneManager *pane) {
                  shell::AppDelegate *d = delegate();
                  if (!d || !d->printer() || !message)
                      return;
                  const shell::SelectedMessage selected = views::selectedMessageOf(message);
                  // Shown as source: printed as shown.
                  if (pane && pane->isDisplayedAsSource() && pane->messageView()) {
                      QPointer<shell::MessagePrinter> printer(d->printer());
                      pane->messageView()->page()->toPlainText([printer, subject = selected.subject](const QString &text) {
                          if (printer)
                              printer->printDisplayedSource(text, subject);
                      });
                      return;
                  }
                  d->printer()->printMessages({selected}, [](bool ok, const QString &error) {
                      if (!ok)
                          TBVLog("printMessageView failed: %s", qPrintable(error));
                  });
              });
              return true;
          },
          [] {
              views::MessageViewerManager::setComposeHandler({});
              views::MessageViewerManager::setPrintHandler({});
          });
    // The toolboxes' suggestions, names and commands, through the model and the active three-pane view.
    r.addHandler(QStringLiteral("toolboxServices"), Layer::Windows,
                 std::shared_ptr<views::ToolboxServices>(
                     std::make_shared<views::ModelToolboxServices>([this] { return delegate(); })),
                 &views::ToolboxServices::setToolboxServices);
    // The compose windows' layouts name the recipient fields and their completion lists by class.
    r.add(QStringLiteral("composeWidgets"), Layer::Windows, true,
          [](QString *) {
              compose::registerComposeWidgetClasses();
              return true;
          },
          &compose::unregisterComposeWidgetClasses);
    // Every compose URL and mailto request becomes a compose document with its window.
    r.add(QStringLiteral("composeDocuments"), Layer::Windows, true,
          [](QString *) {
              shell::DocumentController::setDocumentFactory([](shell::ComposeRequest request) {
                  return std::make_unique<compose::ComposeDocument>(std::move(request));
              });
              return true;
          },
          [] { shell::DocumentController::setDocumentFactory({}); });
    // The folder of autosaved compose windows, in the data folder.
    r.add(QStringLiteral("autosaveCompose"), Layer::Windows, true,
          [](QString *) {
              compose::AutosaveComposeManager::setShared(std::make_shared<compose::AutosaveComposeManager>(
                  ApplicationServices::instance().applicationSupportFolder()));
              return true;
          },
          [] { compose::AutosaveComposeManager::setShared(nullptr); });
    r.add(QStringLiteral("messageViewerWindows"), Layer::Windows, true,
          [defaults = m_defaults](QString *) {
              views::MessageViewerManager::registerWindowClass(defaults);
              return true;
          },
          [] { shell::WindowControllerRegistry::registerClass(QLatin1String(views::MessageViewerManager::kClassName), {}); });
}

DesktopApplication::Start DesktopApplication::start()
{
    if (m_shell->claimInstance() == Start::HandedOver)
        return Start::HandedOver;
    if (!m_root->start()) {
        m_error = m_root->error();
        TBVLog("Cannot initialize the mail db! %s", qPrintable(m_error));
        m_root->start(Layer::Windows);
        alert(L("startupFailedTitle", "Tamblevor Mail cannot open its mail store"), m_error);
    }
    {
        StartupTimes::Scope step(QStringLiteral("shell"));
        m_shell->start();
    }
    m_shell->openWindows();
    processAutosaveComposeFiles();
    return Start::Running;
}

// Compose windows left open at quit, or by a crash, come back with their text.
void DesktopApplication::processAutosaveComposeFiles()
{
    const std::shared_ptr<compose::AutosaveComposeManager> manager = compose::AutosaveComposeManager::shared();
    if (!manager)
        return;
    manager->processAutosaveComposeFiles([](const QVariantMap &request) {
        const QString path = request.value(QLatin1String(compose::AutosaveComposeManager::kAutosaveDataFileKey)).toString();
        shell::DocumentController::shared().openDocumentWithContentsOfURL(
            shell::composeURLForDictionaryFile(shell::ComposeTypeAutosave, path));
    });
}

void DesktopApplication::terminate()
{
    m_shell->terminate();
    m_root->stop(); // also when the shell never started
}

shell::AppDelegate *DesktopApplication::delegate() const
{
    return m_shell ? m_shell->delegate() : nullptr;
}

} // namespace tbv::app
