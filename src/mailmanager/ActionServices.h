#pragma once
// What the action performer asks of the rest of the system: the shared session's copies, moves and
// deferrals, the account sessions' deletions, the message's source, attachments and quoted body for
// answers, sounds, the status line, and the actions that need a window (print, save as RTF) and the
// stored templates, which the shell registers when it has them. The pipeline takes one
// implementation at install; tests give it fakes.
#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

#include <functional>
#include <memory>
#include <optional>

namespace tbv {

class ActionServices {
public:
    // How a session's command ended: its error, the server's words, and which rows failed when it
    // knows (a move can fail for some messages only); without failedRows every row shares error.
    struct Result {
        int error = 0;
        QString reason;
        std::optional<QList<qint64>> failedRows;
    };
    // Runs once when a session is through with a command (on any thread).
    using Done = std::function<void(const Result &result)>;
    virtual ~ActionServices() = default;

    // "copymove" of message rows into the mailbox of a URL on the shared session. False when it could
    // not be started; `done` is then not called.
    virtual bool copyMove(bool isCopy, const QString &destinationURL, const QList<qint64> &rows, Done done) = 0;
    // "deletemessages" {"uids", "remoteIDs", "mailbox", "expunge"} on the session of a mailbox URL.
    virtual bool deleteMessages(const QString &mailboxURL, const QVariantMap &parameters, Done done) = 0;
    // "defermsgs" for rows, ending `seconds` from now.
    virtual bool deferMessages(const QList<qint64> &rows, qint64 seconds) = 0;

    // The message's whole source, fetched when the cache lacks it; waits are bounded and end at
    // shutdown. Nullopt when it cannot be had.
    virtual std::optional<QByteArray> rawMessage(qint64 row) = 0;
    // The message's attachments: {"filename", "disposition", "unnamed", "data"} each.
    virtual QVariantList attachments(qint64 row) = 0;
    // The HTML body a compose window would start with for a reply (1, 2) or forward (5), with the
    // message quoted; empty when it cannot be had.
    virtual QString composeBody(qint64 row, int composeType) = 0;

    // Starts a sound of the desktop's sound theme by name; false when there is no such sound.
    // `finished` runs (on any thread) when it has ended.
    virtual bool playSound(const QString &name, std::function<void()> finished) = 0;
    // A short text in the activity display (gone after 5 s).
    virtual void showInStatusLine(const QString &text) = 0;
};

// The actions that need the shell. Until it registers them they are logged and passed over.
class RuleWindowActions {
public:
    // Prints a message row without a dialog; false when printing failed.
    using PrintHandler = std::function<bool(qint64 row)>;
    // Saves a message row as an RTF file named `fileName` into `folder`.
    using SaveHandler = std::function<bool(qint64 row, const QString &folder, const QString &fileName)>;
    // The HTML of a stored template with its tokens filled in for a message row; nullopt when there
    // is no such template.
    using TemplateSource = std::function<std::optional<QString>(qint64 templateID, qint64 row)>;

    static void setPrintHandler(PrintHandler handler);
    static void setSaveHandler(SaveHandler handler);
    static void setTemplateSource(TemplateSource source);
    static PrintHandler printHandler();
    static SaveHandler saveHandler();
    static TemplateSource templateSource();
};

// Over the shared session, the session map, the message URL provider and the task manager.
std::shared_ptr<ActionServices> makeAccountActionServices();

} // namespace tbv
