#pragma once
// The composition root: the one place where the layers are put together. Every service that a lower
// layer asks of a higher one (or of the shell) is built here and registered in layer order, and
// removed in reverse order at the end. The application, tbvtool and the tests that need a whole
// stack each run one root; tests hand in fakes through its Overrides.
//
// A new service is one row in the table of CompositionRoot.cpp (plus a field in Overrides when
// tests replace it); the windows' factories and hooks are rows that the desktop application adds
// (DesktopApplication.cpp). Nothing else calls the layers' registration setters.
#include "core/ComposeOpener.h"
#include "core/ContactsStore.h"
#include "database/InitMailDBs.h"
#include "mailmanager/ActionServices.h"
#include "models/AccountSessionLink.h"
#include "models/PasswordPrompt.h"
#include "platform/SharedSlot.h"
#include "sessions/AccountSession.h"
#include "sessions/IMAPSession.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

namespace tbv {
class AccountDirectory;
class ApplicationServices;
class MailQueueService;
class MailboxDirectory;
class MessageCacheService;
class MessageContentSource;
class MessageDirectory;
class PasswordStore;
class RemoteCommandSender;
class SignatureStore;
class UserDefaults;
} // namespace tbv

namespace tbv::app {

// The layers in the order they are built. The windows' rows come last.
enum class Layer { Platform, Core, Storage, Store, Models, Sessions, Content, Pipeline, Windows };
QString layerName(Layer layer);

// Services a caller puts in place of the root's own; an empty field keeps the root's. A service the
// application does not have yet (the pipeline's queue, the windows' handlers) is registered only
// when given here.
struct Overrides {
    std::shared_ptr<PasswordStore> passwords;
    std::shared_ptr<MailboxDirectory> mailboxes;
    std::shared_ptr<MessageDirectory> messages;
    std::shared_ptr<AccountDirectory> accounts;
    std::shared_ptr<AccountSessionProvider> sessionProvider;
    std::shared_ptr<SignatureStore> signatures;
    std::shared_ptr<MailQueueService> mailQueue;
    std::shared_ptr<MessageCacheService> messageCache;
    PasswordPrompt::Factory passwordPrompt;
    AccountErrorHandler accountErrors;
    DatabaseNoticeHandler databaseNotices;
    ContactsStore::ShowHandler contactsShow;
    std::function<void(const QString &mailboxURL)> cacheFolderCreated;
    sessions::AccountSession::NoticeHandler newMessageNotices;
    sessions::AccountSession::SessionFactory sessionFactory;
    // The account a session is made for, by account URL; default: the account records' IMAP account.
    // tbvtool gives its own account from the command line.
    std::function<std::shared_ptr<sessions::SessionAccount>(const QString &accountURL)> sessionAccounts;
    // Tags and messages: the commands to other installations, the cache's summaries, and the
    // shared session's commands (deferral).
    std::shared_ptr<RemoteCommandSender> remoteCommands;
    std::shared_ptr<MessageContentSource> messageContent;
    std::function<void(const QString &command, const QVariantMap &parameters, int priority)> sharedCommands;
    // Where clicked mailto links in message pages go; none: the desktop's mail handler.
    ComposeOpener composeOpener;
    // The date sheet a deferral to a chosen date asks (the shell's); none: such a deferral does nothing.
    std::function<QDateTime()> datePicker;
    // The rule actions that need the windows (print, save as RTF) and the stored templates of the
    // template answers (the shell's); none: those actions are logged and passed over.
    RuleWindowActions::PrintHandler rulePrint;
    RuleWindowActions::SaveHandler ruleSave;
    RuleWindowActions::TemplateSource ruleTemplates;
};

struct RootOptions {
    QString dataFolder;               // the application-support folder; empty: the XDG data folder
    UserDefaults *defaults = nullptr; // the defaults the account lists use (not owned); null: standard
    QString contactsFolder;           // empty: "Contacts" in the data folder
    QString extraCAFile;              // a CA trusted beside the system's (the test CA, tbvtool --ca)
    QString userAgentName;            // with a version: the User-Agent line of sent messages
    QString userAgentVersion;
    bool terminateAccounts = false;   // at the end, abort and stop every account's session (the app)
    bool openDatabases = true;        // create or check messages.db and tokens.db at start
    bool startStoredAccounts = true;  // stored accounts read their servers as they load (tbvtool: no)
    Layer lastLayer = Layer::Content; // layers above it are not built (given overrides still are)
    Overrides overrides;
};

class CompositionRoot {
public:
    explicit CompositionRoot(RootOptions options = {});
    ~CompositionRoot(); // stops
    CompositionRoot(const CompositionRoot &) = delete;
    CompositionRoot &operator=(const CompositionRoot &) = delete;

    // Builds and registers every service in layer order. On failure what was registered is removed
    // again and error() says why. Only one root runs in a process at a time.
    bool start() { return start(Layer::Platform); }
    // Only the rows of the layers from `from` up: after a failed start, the windows' hooks alone, so
    // that the windows still open and say why there is no mail.
    bool start(Layer from);
    // Removes every registered service in reverse order (safe to repeat).
    void stop();
    bool running() const { return m_running; }
    QString error() const { return m_error; }

    // "layer/name" of each registered service, in registration order.
    QStringList registeredServices() const;

    // What a new IMAP session is made with: a store over messages.db, the pipeline's first queue and
    // the message cache. tbvtool and the session factory make their sessions with it.
    sessions::IMAPSession::Services sessionServices() const;

    // A row of the table, added before start (the desktop application's rows of the higher layers):
    // installed in layer order with the others, removed in reverse. Unwanted rows are left out.
    void add(const QString &name, Layer layer, bool wanted, std::function<bool(QString *)> install,
             std::function<void()> remove);
    // A hook a higher layer (or a test) answers: registered only when given; an empty one at the end.
    template <typename F, typename Setter>
    void addHandler(const QString &name, Layer layer, F given, Setter set)
    {
        add(name, layer, bool(given),
            [given, set](QString *) {
                set(given);
                return true;
            },
            [set] { set(F()); });
    }

private:
    struct Service {
        QString name;
        Layer layer;
        std::function<bool(QString *error)> install;
        std::function<void()> remove;
    };
    void buildTable();
    template <typename T, typename Setter>
    void addSlot(const QString &name, Layer layer, std::shared_ptr<T> given,
                 std::function<std::shared_ptr<T>()> own, Setter set);

    RootOptions m_options;
    std::vector<Service> m_table;
    std::vector<const Service *> m_installed;
    // Shared with the session makers, which may outlive the root in a caller's hands.
    std::shared_ptr<SharedSlot<sessions::SessionMessageCache>> m_sessionCache =
        std::make_shared<SharedSlot<sessions::SessionMessageCache>>();
    std::unique_ptr<ApplicationServices> m_folder;
    bool m_running = false;
    QString m_error;
};

} // namespace tbv::app
