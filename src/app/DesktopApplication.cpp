#include "app/DesktopApplication.h"

#include "app/Importers.h"
#include "app/WebComponents.h"
#include "compose/AutosaveComposeManager.h"
#include "compose/ComposeWidgetClasses.h"
#include "compose/SnippetManager.h"
#include "cclient-ext/TlsTrust.h"
#include "core/AccountWizardOpener.h"
#include "core/ApplicationServices.h"
#include "core/Log.h"
#include "core/SessionCommands.h"
#include "database/MailboxCounter.h"
#include "models/ModelOperations.h"
#include "database/SQLObject.h"
#include "models/AutofillData.h"
#include "models/MailboxMirror.h"
#include "models/MessageRowReader.h"
#include "models/ModelManager.h"
#include "platform/Localized.h"
#include "platform/MainThread.h"
#include "platform/StartupTimes.h"
#include "platform/UserDefaults.h"
#include "platform/WidgetFactory.h"
#include "shell/Alerts.h"
#include "shell/AppDelegate.h"
#include "shell/CertificateTrust.h"
#include "shell/DocumentController.h"
#include "shell/MessagePrinter.h"
#include "shell/PreferencesWindow.h"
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
#include "sessions/SharedSession.h"
#include "views/main/ThreePaneManager.h"
#include "views/main/ThreePaneTabView.h"
#include "views/message/MessageViewerManager.h" // its class name only: the viewers are the web components'
#include "views/prefs/PreferenceHooks.h"
#include "views/prefs/PreferencePanes.h"
#include "views/wizard/AccountWizard.h"
#include "views/wizard/EnterPasswordController.h"
#include "views/wizard/ImportOpenPanel.h"
#include "views/rules/RuleEditor.h"

#include <QApplication>
#include <QBuffer>
#include <QImageReader>
#include <QThread>
#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QTimer>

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
    addCertificateTrustRows();
    addAccountWizardRows();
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
            if (const WebComponents *web = loadedWebComponents())
                web->saveViewerDefaults(&d);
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
        options.shell.openTemplateEditor = [] {
            if (const WebComponents *web = webComponents())
                web->openTemplateEditor();
        };
    // Quick reply and redirect open over the front window's message view.
    if (!options.shell.quickReply)
        options.shell.quickReply = [this](const shell::SelectedMessage &selected) {
            ModelManager::messageForRowID(selected.uid, QCoreApplication::instance(), [this](const TBVMessagePtr &message) {
                quickReply(message);
            });
        };
    if (!options.shell.redirect)
        options.shell.redirect = [this](const QList<shell::SelectedMessage> &selected) {
            shell::AppDelegate::withMessagesOf(selected, QCoreApplication::instance(),
                                               [this](const QList<TBVMessagePtr> &messages) { redirect(messages); });
        };
    if (!options.shell.openRuleEditor)
        options.shell.openRuleEditor = [defaults = m_defaults] {
            views::RuleEditor::Options editor;
            editor.defaults = defaults;
            editor.sources = views::RuleEditorSources::standard();
            editor.sources->templates = [] {
                QList<views::TemplateChoice> list;
                for (const QVariant &v : compose::TBVSnippetManager::snippetManager()->snippets()) {
                    const QVariantMap m = v.toMap();
                    list << views::TemplateChoice{m.value(QStringLiteral("id")).toLongLong(),
                                                  m.value(QStringLiteral("name")).toString()};
                }
                return list;
            };
            views::RuleEditor::showEditor(std::move(editor));
        };
    // The address collector over the front list; the lists' cells complete as compose's fields do.
    if (!options.shell.openAddressCollector)
        options.shell.openAddressCollector = [this] {
            if (shell::AppDelegate *d = delegate())
                views::withActiveListCollectionSource(*d, d, [](const views::CollectionSource &source) {
                    views::AddressFetcher::fetchAddressesForMessages(source.messages, source.saveName, source.window);
                });
        };
    if (!options.shell.openAddressLists)
        options.shell.openAddressLists = [] {
            views::RecipientsEditor::open([](const QString &partial) {
                const WebComponents *web = webComponents();
                return web && web->completeAddresses ? web->completeAddresses(partial) : QStringList();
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
        o.passwordPrompt = &views::EnterPasswordController::enterPasswordController;
    if (!o.datePicker)
        o.datePicker = &shell::TBVGetDateManager::getDate;
    if (!o.accountErrors)
        o.accountErrors = [](const AccountErrorReport &report) {
            // A refused certificate is the certificate step's question, not an alert of its own.
            if (shell::CertificateTrust::isWaiting(report.host)) {
                TBVLog("%s: %s (%d)", qUtf8Printable(report.accountName), qUtf8Printable(report.text), report.code);
                return;
            }
            alert(report.title.isEmpty() ? report.accountName : report.title, report.text);
        };
    // The contacts store shows a contact (Add Sender to Contacts) in the contacts window.
    if (!o.contactsShow)
        o.contactsShow = [](const ContactRecord &record) -> ContactsShowResult {
            const WebComponents *web = isMainThread() ? webComponents() : nullptr;
            if (!web || !web->showContacts)
                return {false, L("contactsWindowUnavailableText", "The contacts window could not be opened.")};
            return web->showContacts(record);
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
    // The windows leave counting a mailbox's messages to a thread of its own, and the mailboxes
    // table to a copy it keeps; they stop after the windows, the thread's writes done.
    r.add(QStringLiteral("mailboxCounter"), Layer::Windows, true,
          [](QString *) {
              MailboxCounter::start();
              MailboxMirror::start();
              return true;
          },
          [] {
              MailboxMirror::stop();
              MailboxCounter::stop();
          });
    // The model's operations and single-row reads for the windows: on a thread of their own, which
    // works through what is queued before the databases close.
    r.add(QStringLiteral("modelOperations"), Layer::Windows, true,
          [](QString *) {
              ModelOperations::start();
              return true;
          },
          [] { ModelOperations::stop(); });
    // The message objects the windows make read their rows on a thread of their own (or take those
    // the list's worker read); it stops after the windows, before the store closes.
    r.add(QStringLiteral("messageRowReader"), Layer::Windows, true,
          [](QString *) {
              MessageRowReader::start();
              return true;
          },
          [] { MessageRowReader::stop(); });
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
    // The message views come with the web components: loaded by the first pane or viewer made.
    r.addHandler(QStringLiteral("messagePanes"), Layer::Windows,
                 views::MessagePaneFactory([](QWidget *box) -> std::unique_ptr<views::MessagePane> {
                     const WebComponents *web = webComponents();
                     return web ? web->messagePane(box) : nullptr;
                 }),
                 &ThreePaneManager::setMessagePaneFactory);
    // Message viewers opened from the lists join the delegate's windows (saved and restored with them).
    r.add(QStringLiteral("messageViewerHooks"), Layer::Windows, true,
          [this](QString *) {
              views::MessageViewerHooks hooks;
              hooks.defaults = m_defaults;
              hooks.keep = [this](shell::WindowController *viewer) {
                  if (shell::AppDelegate *d = delegate())
                      d->addWindowController(viewer);
              };
              hooks.open = [](const TBVMessagePtr &message, UserDefaults *defaults) -> shell::WindowController * {
                  const WebComponents *web = webComponents();
                  return web ? web->openMessageViewer(message, defaults) : nullptr;
              };
              views::setMessageViewerHooks(std::move(hooks));
              return true;
          },
          [] { views::setMessageViewerHooks({}); });
    // A message viewer's compose and print items go to the delegate, as the main window's do: set
    // when the viewers' components are there.
    r.add(QStringLiteral("messageViewerCommands"), Layer::Windows, true,
          [this](QString *) {
              m_viewerCommandsWait = whenWebComponentsLoaded([this](const WebComponents &web) {
                  web.setViewerCommands([this] { return delegate(); });
              });
              return true;
          },
          [this] {
              cancelWhenWebComponentsLoaded(std::exchange(m_viewerCommandsWait, 0));
              if (const WebComponents *web = loadedWebComponents())
                  web->setViewerCommands({});
          });
    // The toolboxes' suggestions, names and commands, through the model and the active three-pane view.
    r.addHandler(QStringLiteral("toolboxServices"), Layer::Windows,
                 std::shared_ptr<views::ToolboxServices>(
                     std::make_shared<views::ModelToolboxServices>([this] { return delegate(); },
                                                                   [](qint64 uid) {
                                                                       const WebComponents *web = webComponents();
                                                                       return web ? web->replyText(uid) : QString();
                                                                   })),
                 &views::ToolboxServices::setToolboxServices);
    // The compose windows' layouts name the recipient fields and their completion lists by class.
    r.add(QStringLiteral("composeWidgets"), Layer::Windows, true,
          [](QString *) {
              for (const QString &name : compose::composeWidgetClassNames())
                  WidgetFactory::registerClass(name, [name](QWidget *parent) -> QWidget * {
                      const WebComponents *web = webComponents();
                      return web ? web->makeComposeWidget(name, parent) : nullptr;
                  });
              return true;
          },
          [] {
              for (const QString &name : compose::composeWidgetClassNames())
                  WidgetFactory::unregisterClass(name);
          });
    // Every compose URL and mailto request becomes a compose document with its window.
    r.add(QStringLiteral("composeDocuments"), Layer::Windows, true,
          [](QString *) {
              shell::DocumentController::setDocumentFactory(
                  [](shell::ComposeRequest request) -> std::unique_ptr<shell::ComposeDocument> {
                      // Without the components (logged) the shell's own document keeps the request.
                      if (const WebComponents *web = webComponents())
                          return web->makeComposeDocument(std::move(request));
                      return std::make_unique<shell::ComposeDocument>(std::move(request));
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
    // The preferences window's panes. The Signatures and Templates panes are the web components':
    // they join the others once the components are loaded (after the first paint).
    auto panesWait = std::make_shared<quint64>(0);
    r.add(QStringLiteral("preferencePanes"), Layer::Windows, true,
          [panesWait](QString *) {
              views::setAddSignatureSheetOpener([](QWidget *window) {
                  if (const WebComponents *web = webComponents(); web && web->addSignatureSheet)
                      web->addSignatureSheet(window);
              });
              shell::PreferencesWindow::setPaneFactories(views::preferencePanes());
              *panesWait = whenWebComponentsLoaded([](const WebComponents &web) {
                  shell::PreferencesWindow::setPaneFactories(
                      views::preferencePanes(web.storePreferencePanes ? web.storePreferencePanes() : QList<shell::PreferencePaneInfo>()));
              });
              return true;
          },
          [panesWait] {
              cancelWhenWebComponentsLoaded(*panesWait);
              shell::PreferencesWindow::setPaneFactories({});
              views::setAddSignatureSheetOpener({});
          });
    // Message viewers among the open windows being restored load the components at once.
    r.add(QStringLiteral("messageViewerWindows"), Layer::Windows, true,
          [defaults = m_defaults](QString *) {
              shell::WindowControllerRegistry::registerClass(
                  QLatin1String(views::MessageViewerManager::kClassName),
                  [defaults](const QString &nib) -> shell::WindowController * {
                      const WebComponents *web = webComponents();
                      return web ? web->restoreMessageViewer(nib, defaults) : nullptr;
                  });
              return true;
          },
          [] { shell::WindowControllerRegistry::registerClass(QLatin1String(views::MessageViewerManager::kClassName), {}); });
}

// The certificate step over the trust store: the set-up's server tests ask it, and a running
// session's refused host (which then waits) is asked about once, on the main thread.
void DesktopApplication::addCertificateTrustRows()
{
    m_root->add(QStringLiteral("certificateTrust"), Layer::Windows, true,
          [](QString *) {
              shell::CertificateTrust::Services services;
              services.rejected = [](const QString &host) -> std::optional<shell::UntrustedCertificate> {
                  const auto rejected = tls::lastRejectedCertificate(host.toStdString());
                  if (!rejected)
                      return std::nullopt;
                  return shell::UntrustedCertificate{host, QString::fromStdString(rejected->reason),
                                                     QString::fromStdString(rejected->fingerprint)};
              };
              services.pin = [](const QString &host, const QString &fingerprint) {
                  return tls::pinCertificate(host.toStdString(), fingerprint.toStdString());
              };
              services.waiting = [](const QString &host) { return tls::isHostHeld(host.toStdString()); };
              services.release = [](const QString &host) { tls::releaseHost(host.toStdString()); };
              shell::CertificateTrust::setServices(std::move(services));
              tls::setHoldObserver([](const tls::RejectedCertificate &rejected) {
                  const QString host = QString::fromStdString(rejected.host);
                  runOnMainThread([host] { shell::CertificateTrust::connectionRefused(host); }, false);
              });
              return true;
          },
          [] {
              tls::setHoldObserver({});
              shell::CertificateTrust::setServices({});
          });
}

// The account wizard: started in the main window while no account exists, as a sheet from the
// Accounts pane and the import menu, over the shared session's server test, the trust store, the
// importers (a module loaded on the first import) and the provider list.
void DesktopApplication::addAccountWizardRows()
{
    using views::AccountWizard;
    CompositionRoot &r = *m_root;
    r.add(QStringLiteral("accountWizardServices"), Layer::Windows, true,
          [](QString *) {
              AccountWizard::Services services;
              services.testConnection = [](int protocol, const QString &host, int port, const QString &user,
                                           const QString &password,
                                           std::function<void(const QVariantMap &, bool)> done) -> std::function<void()> {
                  const sessions::TaskCommandRef command = sessions::SharedSession::testConnection(
                      protocol, host, port, user, password,
                      [done](TaskCommand *c) { done(c->response(), c->isAborting()); });
                  if (!command) {
                      // No shared session: answered as "nothing found", not left spinning.
                      QTimer::singleShot(0, qApp, [done] { done({}, false); });
                      return {};
                  }
                  return [command] { command->abort(); };
              };
              services.checkLogin = [](int protocol, const QString &host, int port, int security, const QString &user,
                                       const QString &password,
                                       std::function<void(const QVariantMap &)> done) -> std::function<void()> {
                  const sessions::TaskCommandRef command = sessions::SharedSession::checkLogin(
                      protocol, host, port, security, user, password, [done](TaskCommand *c) {
                          QVariantMap response = c->response();
                          if (!c->errorMessage().isEmpty() && !response.contains(kKeyError))
                              response.insert(kKeyError, c->errorMessage());
                          done(response);
                      });
                  if (!command) {
                      QTimer::singleShot(0, qApp, [done] {
                          done({{kKeyError, L("noSharedSessionText", "the servers cannot be asked now")}});
                      });
                      return {};
                  }
                  return [command] { command->abort(); };
              };
              services.importEnvironment = [] {
                  loadImporters();
                  return importers::ImportEnvironment{QDir::homePath(), std::make_shared<views::ImportOpenPanel>(), nullptr};
              };
              AccountWizard::setServices(std::move(services));
              AutofillData::setFetcher([](const QString &url, QString *error) {
                  return sessions::SharedSession::fetchHttps(url, AutofillData::kMaximumListSize, error);
              });
              return true;
          },
          [] {
              AccountWizard::setServices({});
              AutofillData::setFetcher({});
          });
    r.addHandler(QStringLiteral("startupAccountWizard"), Layer::Windows,
                 views::ThreePaneManager::AccountWizardFactory([](std::function<void()> done) -> QWidget * {
                     return (new AccountWizard(std::move(done), AccountWizard::StartupWizard))->wizardView();
                 }),
                 &views::ThreePaneManager::setDefaultAccountWizardFactory);
    r.addHandler(QStringLiteral("accountWizard"), Layer::Windows,
                 AccountWizardOpener([this](QWidget *parent, AccountWizardStart start) {
                     if (!parent) {
                         // The start-up wizard in the front window's three panes, when there is one.
                         shell::AppDelegate *d = delegate();
                         auto *viewer = d ? qobject_cast<shell::ViewerWindowManager *>(d->mainWindowController()) : nullptr;
                         auto *tabs = viewer ? dynamic_cast<views::ThreePaneTabView *>(viewer->content()) : nullptr;
                         if (views::ThreePaneManager *manager = tabs ? tabs->activeThreePaneManager() : nullptr) {
                             manager->loadAccountWizard();
                             return;
                         }
                     }
                     if (start == AccountWizardStart::Import)
                         AccountWizard::startPrefsAccountWizardForImport(parent);
                     else
                         AccountWizard::startPrefsAccountWizard(parent);
                 }),
                 &setAccountWizardOpener);
}

DesktopApplication::Start DesktopApplication::start()
{
    if (m_shell->claimInstance() == Start::HandedOver)
        return Start::HandedOver;
    loadPictureFormats();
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

// Qt loads every picture-format plugin when it reads its first picture (an icon of the menu bar, on
// the way to the first paint) and keeps them: loaded on a thread of their own while the windows are
// built instead.
void DesktopApplication::loadPictureFormats()
{
    if (m_pictureFormats)
        return;
    m_pictureFormats.reset(QThread::create([] {
        QBuffer nothing;
        QImageReader(&nothing, "png").canRead();
    }));
    m_pictureFormats->start();
}

void DesktopApplication::terminate()
{
    m_shell->terminate();
    m_root->stop(); // also when the shell never started
    if (m_pictureFormats)
        m_pictureFormats->wait();
}

void DesktopApplication::quickReply(const TBVMessagePtr &message)
{
    shell::AppDelegate *d = delegate();
    if (const WebComponents *web = webComponents(); web && web->quickReply)
        web->quickReply(message, d ? views::frontMessageView(*d, message) : nullptr);
}

void DesktopApplication::redirect(const QList<TBVMessagePtr> &messages)
{
    shell::AppDelegate *d = delegate();
    if (const WebComponents *web = webComponents(); web && web->redirect)
        web->redirect(messages, d ? views::frontMessageView(*d) : nullptr);
}

shell::AppDelegate *DesktopApplication::delegate() const
{
    return m_shell ? m_shell->delegate() : nullptr;
}

} // namespace tbv::app
