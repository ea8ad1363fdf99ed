#include "app/CompositionRoot.h"

#include "cclient-ext/CClientCallbacks.h"
#include "compose/SignatureManager.h"
#include "cclient-ext/TlsTrust.h"
#include "content/MessageCacheManager.h"
#include "content/MessageCacheServices.h"
#include "content/MessageContentAdapter.h"
#include "core/ApplicationServices.h"
#include "core/Log.h"
#include "database/AccountDirectory.h"
#include "database/MailQueueService.h"
#include "database/SQLObject.h"
#include "database/PreviousRecipientsQuery.h"
#include "mailmanager/MailManager.h"
#include "mailmanager/PipelineSessions.h"
#include "database/MessageCacheService.h"
#include "models/Controllers.h"
#include "models/MailAccount.h"
#include "models/ModelManager.h"
#include "models/MailboxDirectory.h"
#include "models/MessageDirectory.h"
#include "models/PasswordStore.h"
#include "models/SQLDirectories.h"
#include "models/SharedSessionLink.h"
#include "models/SignatureStore.h"
#include "models/TBVMessage.h"
#include "models/TagsManager.h"
#include "platform/OneShotWork.h"
#include "platform/StartupTimes.h"
#include "web/DataProvider.h"
#include "sessions/AccountSessions.h"
#include "sessions/DatabaseSessionStore.h"
#include "sessions/OutgoingMimeBuilder.h"
#include "sessions/SharedSession.h"
#include "sessions/RemoteImapCommandManager.h"

#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <atomic>

namespace tbv::app {

namespace {

// The process-wide slots admit one owner at a time.
std::atomic<CompositionRoot *> s_running{nullptr};

class FolderServices : public ApplicationServices {
public:
    explicit FolderServices(QString folder) : m_folder(std::move(folder)) {}
    QString applicationSupportFolder() override { return m_folder; }

private:
    QString m_folder;
};

sessions::IMAPSession::Services servicesWith(const std::shared_ptr<sessions::SessionMessageCache> &cache)
{
    sessions::IMAPSession::Services services;
    services.store = [] { return std::make_shared<sessions::DatabaseSessionStore>(); };
    services.pipeline = sessions::DatabaseSessionStore::registeredPipeline();
    services.cache = cache;
    return services;
}

} // namespace

QString layerName(Layer layer)
{
    switch (layer) {
    case Layer::Platform: return QStringLiteral("platform");
    case Layer::Core: return QStringLiteral("core");
    case Layer::Storage: return QStringLiteral("storage");
    case Layer::Store: return QStringLiteral("store");
    case Layer::Models: return QStringLiteral("models");
    case Layer::Sessions: return QStringLiteral("sessions");
    case Layer::Content: return QStringLiteral("content");
    case Layer::Pipeline: return QStringLiteral("pipeline");
    case Layer::Windows: return QStringLiteral("windows");
    }
    return QString();
}

CompositionRoot::CompositionRoot(RootOptions options) : m_options(std::move(options))
{
    buildTable();
}

CompositionRoot::~CompositionRoot()
{
    stop();
}

void CompositionRoot::add(const QString &name, Layer layer, bool wanted, std::function<bool(QString *)> install,
                          std::function<void()> remove)
{
    // The running table is not changed: the installed rows are kept by address.
    Q_ASSERT(!m_running);
    if (wanted && !m_running)
        m_table.push_back(Service{name, layer, std::move(install), std::move(remove)});
}

// A service object in a layer's slot: the given one, else the root's own (none: not registered).
template <typename T, typename Setter>
void CompositionRoot::addSlot(const QString &name, Layer layer, std::shared_ptr<T> given,
                              std::function<std::shared_ptr<T>()> own, Setter set)
{
    const bool built = given || (own && layer <= m_options.lastLayer);
    add(name, layer, built,
        [given, own, set](QString *) {
            set(given ? given : own());
            return true;
        },
        [set] { set(nullptr); });
}

void CompositionRoot::buildTable()
{
    const RootOptions &o = m_options;
    const Overrides &f = o.overrides;
    const QString folder = o.dataFolder.isEmpty() ? QString() : QDir(o.dataFolder).absolutePath();

    // Platform: where the data lives.
    add(QStringLiteral("dataFolder"), Layer::Platform, !folder.isEmpty(),
        [this, folder](QString *error) {
            if (!QDir().mkpath(folder)) {
                *error = QStringLiteral("cannot create the data folder %1").arg(folder);
                return false;
            }
            m_folder = std::make_unique<FolderServices>(folder);
            ApplicationServices::setInstance(m_folder.get());
            return true;
        },
        [this] {
            ApplicationServices::setInstance(nullptr);
            m_folder.reset();
        });

    // Core: the contacts store and the window that shows a contact.
    add(QStringLiteral("contactsFolder"), Layer::Core, !o.contactsFolder.isEmpty(),
        [folder = o.contactsFolder](QString *) {
            ContactsStore::setSharedFolder(folder);
            return true;
        },
        [] { ContactsStore::setSharedFolder(QString()); });
    addHandler(QStringLiteral("contactsWindow"), Layer::Core, f.contactsShow, &ContactsStore::setShowHandler);

    // Storage: messages.db and tokens.db, and the alert about a database set aside.
    addHandler(QStringLiteral("databaseNotices"), Layer::Storage, f.databaseNotices, &setDatabaseNoticeHandler);
    add(QStringLiteral("databases"), Layer::Storage, o.openDatabases && Layer::Storage <= o.lastLayer,
        [](QString *error) {
            if (const int rc = InitMailDBs(); rc != 0) {
                *error = QStringLiteral("cannot open the databases in %1 (%2)")
                             .arg(ApplicationServices::instance().applicationSupportFolder())
                             .arg(rc);
                if (const QString problem = lastMailDBsProblem(); !problem.isEmpty())
                    *error += QStringLiteral(": ") + problem;
                return false;
            }
            return true;
        },
        [] {});
    // At the end, once every thread that read rows has stopped, the cached row objects nobody
    // else holds are dropped.
    add(QStringLiteral("objectCache"), Layer::Storage, o.openDatabases && Layer::Storage <= o.lastLayer,
        [](QString *) { return true; },
        [] { CachedObject::timedFlushCaches(true); });
    addSlot<PreviousRecipientsQuery>(QStringLiteral("previousRecipients"), Layer::Storage, {}, o.openDatabases ? &makeDatabasePreviousRecipientsQuery : nullptr, &PreviousRecipientsQuery::setShared);

    // Store: the pipeline's queue (the pipeline registers its mail manager here).
    addSlot<MailQueueService>(QStringLiteral("mailQueue"), Layer::Store, f.mailQueue, {},
                              &MailQueueService::setDefaultMailManager);

    // Models: the account lists' defaults and keychain, the directories over messages.db, and the
    // hooks the records call out through.
    add(QStringLiteral("modelDefaults"), Layer::Models, o.defaults != nullptr,
        [defaults = o.defaults](QString *) {
            setModelDefaults(defaults);
            return true;
        },
        [] { setModelDefaults(nullptr); });
    addSlot<PasswordStore>(QStringLiteral("passwords"), Layer::Models, f.passwords,
                           [] { return std::make_shared<KeychainPasswordStore>(); }, &PasswordStore::setShared);
    addSlot<MailboxDirectory>(QStringLiteral("mailboxDirectory"), Layer::Models, f.mailboxes, &makeSQLMailboxDirectory,
                              &MailboxDirectory::setShared);
    addSlot<MessageDirectory>(QStringLiteral("messageDirectory"), Layer::Models, f.messages, &makeSQLMessageDirectory,
                              &MessageDirectory::setShared);
    addSlot<AccountDirectory>(QStringLiteral("accountDirectory"), Layer::Models, f.accounts,
                              &makeModelAccountDirectory, &AccountDirectory::setShared);
    // The signatures live in the same defaults as the accounts that name them.
    addSlot<SignatureStore>(QStringLiteral("signatures"), Layer::Models, f.signatures,
                            [defaults = o.defaults]() -> std::shared_ptr<SignatureStore> {
                                return std::make_shared<compose::TBVSignatureManager>(defaults);
                            },
                            &SignatureStore::setSignatureManager);
    addHandler(QStringLiteral("passwordPrompt"), Layer::Models, f.passwordPrompt, &PasswordPrompt::setFactory);
    addHandler(QStringLiteral("accountErrors"), Layer::Models, f.accountErrors, &setAccountErrorHandler);
    // The lists load on first use; at the end they are dropped before their defaults go.
    add(QStringLiteral("accountLists"), Layer::Models, Layer::Models <= o.lastLayer || o.defaults,
        [start = o.startStoredAccounts](QString *) {
            MailAccountsController::setStartsStoredAccounts(start);
            return true;
        },
        [] {
            releaseSharedControllers();
            MailAccountsController::setStartsStoredAccounts(true);
        });
    // Tags load from the same defaults on first use and are saved when the root stops; message
    // items of the folder tree are message objects.
    add(QStringLiteral("tags"), Layer::Models, Layer::Models <= o.lastLayer || o.defaults,
        [](QString *) { return true; }, [] { TagsManager::releaseDefaultManager(); });
    // The folder tree builds itself on first use (menus, folder pane); it goes before the lists it
    // was built from.
    add(QStringLiteral("folderTree"), Layer::Models, Layer::Models <= o.lastLayer || o.defaults,
        [](QString *) { return true; }, [] { ModelManager::releaseDefaultManager(); });
    add(QStringLiteral("messageItems"), Layer::Models, Layer::Models <= o.lastLayer,
        [](QString *) {
            TBVItem::setFactory([](const MessageRef &m, TBVObject *parent) -> ItemPtr {
                return std::make_shared<TBVMessage>(m, parent);
            });
            return true;
        },
        [] {
            TBVMessage::waitForMarkThreads(5000);
            TBVItem::setFactory({});
        });

    // Sessions: certificate trust, the records' provider, the session map's factory and its notices.
    // What was trusted before comes back at the end. A file of authorities already trusted (a
    // command checks its own first) is not read again, nor again when it stays trusted at the end.
    struct Trusted {
        std::string pinFolder, caFile;
        bool caChanged = false;
    };
    auto trusted = std::make_shared<Trusted>();
    // The pins live in the data folder in use, also the application's own when none was given
    // (without one, a certificate the user trusted could not be kept).
    add(QStringLiteral("tlsTrust"), Layer::Sessions, Layer::Sessions <= o.lastLayer,
        [folder, ca = o.extraCAFile, trusted](QString *) {
            *trusted = {tls::pinStoreFolder(), tls::extraCAFile()};
            tls::setPinStoreFolder(
                (folder.isEmpty() ? ApplicationServices::instance().applicationSupportFolder() : folder).toStdString());
            if (!ca.isEmpty() && ca.toStdString() != trusted->caFile) {
                tls::setExtraCAFile(ca.toStdString());
                trusted->caChanged = true;
            }
            return true;
        },
        [trusted] {
            tls::setPinStoreFolder(trusted->pinFolder);
            if (trusted->caChanged)
                tls::setExtraCAFile(trusted->caFile);
        });
    const sessions::SessionServicesSource services = [cache = m_sessionCache] { return servicesWith(cache->get()); };
    addSlot<AccountSessionProvider>(QStringLiteral("sessionProvider"), Layer::Sessions, f.sessionProvider,
                                    [services] { return sessions::makeAccountSessionProvider(services); },
                                    &AccountSessionProvider::setShared);
    add(QStringLiteral("sessionFactory"), Layer::Sessions, f.sessionFactory || Layer::Sessions <= o.lastLayer,
        [given = f.sessionFactory, accounts = f.sessionAccounts, services](QString *) {
            sessions::AccountSession::setSessionFactory(
                given ? given
                      : sessions::makeAccountSessionFactory(accounts ? accounts : &sessions::recordAccountForURL,
                                                            services));
            return true;
        },
        [] {
            // The sessions stop (their workers joined) before the factory that made them goes.
            sessions::AccountSession::deleteSessionMap();
            sessions::AccountSession::setSessionFactory({});
        });
    addHandler(QStringLiteral("newMessageNotices"), Layer::Sessions, f.newMessageNotices,
               &sessions::AccountSession::setNewMessageNoticeHandler);
    // The shared session (copies and moves, connection tests, deferrals) starts on first use and
    // stops before the session map goes.
    add(QStringLiteral("sharedSession"), Layer::Sessions, Layer::Sessions <= o.lastLayer,
        [cache = m_sessionCache](QString *) {
            sessions::SharedSession::setServicesSource([cache] { return sessions::SharedSession::Services{cache->get()}; });
            return true;
        },
        [] { sessions::SharedSession::setServicesSource({}); });
    // The commands between installations: written for tag changes, their per-account state
    // deleted with an account; the shared session's commands as the model pushes them.
    addSlot<RemoteCommandSender>(QStringLiteral("remoteCommands"), Layer::Sessions, f.remoteCommands,
                                 [] { return std::make_shared<sessions::RemoteImapCommandManager>(); },
                                 &RemoteCommandSender::setShared);
    add(QStringLiteral("remoteCommandProperties"), Layer::Sessions, Layer::Sessions <= o.lastLayer,
        [](QString *) {
            ModelHooks::deletePropertiesForAccount = [](int accountID) {
                sessions::RemoteImapCommandManager::deletePropertiesForAccount(accountID);
            };
            return true;
        },
        [] { ModelHooks::deletePropertiesForAccount = [](int) {}; });
    // The model's commands for the shared session (deferral) start it on first use; its deferrals
    // reach the other installations through the commands above.
    add(QStringLiteral("sharedSessionCommands"), Layer::Sessions, f.sharedCommands || Layer::Sessions <= o.lastLayer,
        [given = f.sharedCommands](QString *) {
            SharedSessionLink::setPushCommand(given ? given : [](const QString &command, const QVariantMap &parameters, int priority) {
                std::shared_ptr<sessions::SharedSession> session = sessions::SharedSession::startSharedSession();
                if (!session)
                    return;
                session->pushCommand(session->newCommand(command, parameters, {}), unsigned(priority), false);
            });
            sessions::SharedSession::setDefermentCommandHook(&sessions::RemoteImapCommandManager::sendDefermentCommand);
            return true;
        },
        [] {
            SharedSessionLink::setPushCommand({});
            sessions::SharedSession::setDefermentCommandHook({});
        });
    add(QStringLiteral("datePicker"), Layer::Sessions, bool(f.datePicker),
        [picker = f.datePicker](QString *) {
            sessions::SharedSession::setDatePicker(picker);
            return true;
        },
        [] { sessions::SharedSession::setDatePicker({}); });
    add(QStringLiteral("userAgent"), Layer::Sessions, !o.userAgentName.isEmpty(),
        [name = o.userAgentName, version = o.userAgentVersion](QString *) {
            setUserAgentInfo(name.toStdString(), version.toStdString(), version.toStdString());
            if (!version.isEmpty()) // the news check compares feed items with the running version
                sessions::SharedSession::setApplicationVersion(version);
            return true;
        },
        [] {});
    // At the end every account's session is aborted first, then each stops and waits for its
    // threads; this runs after the pipeline is gone and before the session map goes.
    add(QStringLiteral("accountTermination"), Layer::Sessions, o.terminateAccounts && Layer::Sessions <= o.lastLayer,
        [](QString *) { return true; },
        [] {
            const auto accounts = MailAccountsController::sharedController()->accounts();
            for (const MailAccountPtr &account : accounts)
                account->abortSession();
            for (const MailAccountPtr &account : accounts)
                account->applicationWillTerminate();
        });

    // Content: the message cache as the store and the sessions reach it.
    addSlot<MessageCacheService>(QStringLiteral("messageCache"), Layer::Content, f.messageCache,
                                 [] { return std::make_shared<MessageCacheServices::StoreAdapter>(); },
                                 &MessageCacheService::setDefaultMessageCache);
    add(QStringLiteral("sessionMessageCache"), Layer::Content, Layer::Content <= o.lastLayer,
        [cache = m_sessionCache](QString *) {
            cache->set(std::make_shared<MessageCacheServices::SessionAdapter>());
            return true;
        },
        [cache = m_sessionCache] { cache->set(nullptr); });
    addHandler(QStringLiteral("cacheFolderCreated"), Layer::Content, f.cacheFolderCreated,
               &MessageCacheManager::setFolderCreatedHandler);
    // The message objects' summaries and attachment lists; the fetch threads end before it goes.
    add(QStringLiteral("messageContent"), Layer::Content, f.messageContent || Layer::Content <= o.lastLayer,
        [given = f.messageContent](QString *) {
            MessageContentSource::setShared(given ? given : std::make_shared<MessageContentAdapter>());
            return true;
        },
        [] {
            TBVMessage::waitForFetchThreads(10000);
            MessageContentSource::setShared(nullptr);
        });
    // The one-shot worker the windows hand their reads of the store and of message texts to: it
    // stops (what has not begun is dropped) before the content and the sessions it reads go.
    add(QStringLiteral("oneShotWork"), Layer::Content, Layer::Content <= o.lastLayer,
        [](QString *) {
            oneShotWorker().start();
            return true;
        },
        [] { oneShotWorker().stop(); });
    // Sending: a forwarded message and the parts of an original that a message carries on are read
    // as the message pages read them (from the cache, else from the server).
    add(QStringLiteral("outgoingMessageReader"), Layer::Content, Layer::Content <= o.lastLayer,
        [](QString *) {
            sessions::OutgoingMimeBuilder::setMessageURLReader([](const QString &url) -> std::optional<QByteArray> {
                const std::optional<web::ProviderAnswer> answer = web::DataProvider::generateData(url);
                if (!answer || answer->error != 0)
                    return std::nullopt;
                return answer->data;
            });
            return true;
        },
        [] { sessions::OutgoingMimeBuilder::setMessageURLReader({}); });
    // Web content: the compose window's opener for mailto links clicked in message pages.
    addHandler(QStringLiteral("composeOpener"), Layer::Content, f.composeOpener, &setComposeOpener);

    // Pipeline: the rule actions' window hooks, in place before the workers start and gone after
    // they stopped.
    addHandler(QStringLiteral("rulePrint"), Layer::Pipeline, f.rulePrint, &RuleWindowActions::setPrintHandler);
    addHandler(QStringLiteral("ruleSave"), Layer::Pipeline, f.ruleSave, &RuleWindowActions::setSaveHandler);
    addHandler(QStringLiteral("ruleTemplates"), Layer::Pipeline, f.ruleTemplates, &RuleWindowActions::setTemplateSource);

    // Pipeline: the mail manager and its five workers take the store's queue, unless a test or tool
    // gave a queue of its own. Its workers stop (and write their files) before the sessions go.
    add(QStringLiteral("mailManager"), Layer::Pipeline, !f.mailQueue && Layer::Pipeline <= o.lastLayer,
        [](QString *) {
            MailQueueService::setDefaultMailManager(
                MailManager::install(MailManager::defaultOptions(std::make_shared<AccountPipelineSessions>())));
            return true;
        },
        [] {
            MailQueueService::setDefaultMailManager(nullptr);
            MailManager::uninstall();
        });
    // Quitting: the sessions' running commands are aborted before the pipeline stops, so that no
    // worker waits on a database the sessions are still writing; they are joined further down.
    add(QStringLiteral("sessionAbort"), Layer::Pipeline, o.terminateAccounts && Layer::Pipeline <= o.lastLayer,
        [](QString *) { return true; },
        [] {
            for (const MailAccountPtr &account : MailAccountsController::sharedController()->accounts())
                account->abortSession();
            sessions::AccountSession::cancelAllSessions();
        });
}

bool CompositionRoot::start(Layer from)
{
    if (m_running)
        return true;
    CompositionRoot *none = nullptr;
    if (!s_running.compare_exchange_strong(none, this)) {
        m_error = QStringLiteral("another composition root is running");
        return false;
    }
    m_running = true;
    m_error.clear();
    // Rows added after the table was built keep their order within their layer.
    std::stable_sort(m_table.begin(), m_table.end(),
                     [](const Service &a, const Service &b) { return a.layer < b.layer; });
    for (const Service &service : m_table) {
        if (service.layer < from)
            continue;
        QString error;
        const double started = StartupTimes::elapsedMs();
        const bool installed = service.install(&error);
        // Only the services that cost something are worth a line of the start-up's account.
        if (StartupTimes::elapsedMs() - started >= 1)
            StartupTimes::record(layerName(service.layer) + u'/' + service.name, started);
        if (!installed) {
            m_error = error.isEmpty() ? QStringLiteral("%1 could not be set up").arg(service.name) : error;
            TBVLog("Start-up failed at %s/%s: %s", qPrintable(layerName(service.layer)), qPrintable(service.name),
                   qPrintable(m_error));
            stop();
            return false;
        }
        m_installed.push_back(&service);
    }
    return true;
}

void CompositionRoot::stop()
{
    if (!m_running)
        return;
    while (!m_installed.empty()) {
        const Service *service = m_installed.back();
        m_installed.pop_back();
        QElapsedTimer timer;
        timer.start();
        service->remove();
        // Quitting has a time budget: say which service spent it.
        if (timer.elapsed() > 100)
            TBVLog("Stopping %s/%s took %lld ms", qPrintable(layerName(service->layer)), qPrintable(service->name),
                   timer.elapsed());
    }
    m_running = false;
    s_running = nullptr;
}

QStringList CompositionRoot::registeredServices() const
{
    QStringList names;
    for (const Service *service : m_installed)
        names << layerName(service->layer) + u'/' + service->name;
    return names;
}

sessions::IMAPSession::Services CompositionRoot::sessionServices() const
{
    return servicesWith(m_sessionCache->get());
}

} // namespace tbv::app
