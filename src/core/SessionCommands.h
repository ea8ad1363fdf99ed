#pragma once
// The vocabulary of the session command queues: command names, priorities, and the keys of command
// parameters and responses. The models, the tools and the sessions speak it; the string form of a
// command lives only at the queue's edge.
#include <QLatin1String>

namespace tbv {

// Queue priorities, larger first.
enum CommandPriority : unsigned {
    kPriorityBackgroundFetch = 1,   // fetches for background analysis
    kPriorityBackgroundFlags = 2,   // marks the background analysis sets on the server
    kPriorityDefault = 10,          // everything else
    kPriorityUpdateMessages = 100,  // message update of a mailbox
    kPriorityUpdateMailboxes = 101, // mailbox list update
    kPriorityDisplayFetch = 200,    // fetches for the message display
    kPriorityFlags = 201,           // flag changes
    kPriorityInteractiveFetch = 202, // fetches the user waits for
    kPriorityCreateIfNeeded = 203,  // create-folder-if-needed
    kPriorityCapabilities = 204,    // server capabilities
};

// Commands of the account sessions.
inline constexpr QLatin1String kCommandCapabilities("capa");              // namespaces and capabilities
inline constexpr QLatin1String kCommandUpdateMailboxes("umbxs");          // mailbox list update
inline constexpr QLatin1String kCommandUpdateMessages("umsgs");           // message update of one mailbox
inline constexpr QLatin1String kCommandAddFlags("addflags");              // set flags of one message
inline constexpr QLatin1String kCommandRemoveFlags("remflags");           // clear flags of one message
inline constexpr QLatin1String kCommandFolderExists("folderexists");      // is a mailbox on the server
inline constexpr QLatin1String kCommandCreateFolder("createfolder");      // create a mailbox
inline constexpr QLatin1String kCommandCreateFolderIfNeeded("cfifneeded"); // create a mailbox unless it exists
inline constexpr QLatin1String kCommandRenameFolder("renamefolder");      // rename a mailbox and its children
inline constexpr QLatin1String kCommandDeleteFolder("deletefolder");      // delete a mailbox and its children
inline constexpr QLatin1String kCommandEmptyFolder("emptyfolder");        // delete every message of a mailbox
inline constexpr QLatin1String kCommandSubscribe("subFolder");            // subscribe to a mailbox
inline constexpr QLatin1String kCommandUnsubscribe("unsubFolder");        // end a subscription
inline constexpr QLatin1String kCommandCopyMessages("copymessages");      // copy messages between mailboxes
inline constexpr QLatin1String kCommandMoveMessages("movemessages");      // move messages between mailboxes
inline constexpr QLatin1String kCommandDeleteMessages("deletemessages");  // delete messages
inline constexpr QLatin1String kCommandAppend("append");                  // append a message to a mailbox
inline constexpr QLatin1String kCommandFetchMessage("fetchmessage");      // fetch and emit a message
inline constexpr QLatin1String kCommandFetchSection("fetchsection");      // fetch and emit one part
inline constexpr QLatin1String kCommandRemoteCommands("prc");             // replay commands between installations
// Commands of the outgoing sessions.
inline constexpr QLatin1String kCommandSendMail("send");                  // send a message, file its Sent copy
inline constexpr QLatin1String kCommandSaveMail("save");                  // file a message without sending it
// Commands of the shared session.
inline constexpr QLatin1String kCommandCopyMove("copymove");              // copy or move messages or folders
inline constexpr QLatin1String kCommandTestConnection("testconnection");  // which connection kinds a server offers
inline constexpr QLatin1String kCommandCheckLogin("checklogin");          // log in once as set up, report the server's word
inline constexpr QLatin1String kCommandDeferMessages("defermsgs");        // defer messages (or cancel it)
inline constexpr QLatin1String kCommandCheckNews("checktbvnews");         // the daily news feed check
inline constexpr QLatin1String kCommandCheckDeferExpire("checkdeferexpire"); // deferments that came due (account sessions)
// Sub-commands of the mail-library executor.
inline constexpr QLatin1String kCommandList("list");                      // list every mailbox
inline constexpr QLatin1String kCommandListSubscribed("subl");            // list the subscribed mailboxes
inline constexpr QLatin1String kCommandGetNamespaces("getnamespaces");    // the server's namespaces
inline constexpr QLatin1String kCommandGetUIDs("getuids");                // UIDs of a mailbox
inline constexpr QLatin1String kCommandHeaders("headers");                // header dictionaries of messages
inline constexpr QLatin1String kCommandOpen("open");                      // connect (and select a mailbox)
inline constexpr QLatin1String kCommandClose("close");                    // disconnect
inline constexpr QLatin1String kCommandExpunge("expunge");                // remove the messages marked deleted

// Keys of command parameters and responses.
inline constexpr QLatin1String kKeyMailbox("mailbox");            // a mailbox path (relative to the account URL)
inline constexpr QLatin1String kKeyMailboxURL("mailboxURL");      // a mailbox URL
inline constexpr QLatin1String kKeyDestMailbox("destMailbox");    // the target mailbox path of a copy or move
inline constexpr QLatin1String kKeyNewName("newname");            // the new path of a renamed mailbox
inline constexpr QLatin1String kKeyAccount("MailAccount");        // the account URL
inline constexpr QLatin1String kKeyMessageUID("msguid");          // a message row id (remote id for flags)
inline constexpr QLatin1String kKeyRemoteUID("remoteuid");        // a server UID
inline constexpr QLatin1String kKeyFlags("flags");                // a flag word
inline constexpr QLatin1String kKeyUID("uid");                    // one server UID
inline constexpr QLatin1String kKeyUIDs("uids");                  // row ids, or the UID list of "getuids"
inline constexpr QLatin1String kKeyRemoteIDs("remoteIDs");        // server UIDs
inline constexpr QLatin1String kKeyUnknownUIDs("unknownUIDs");    // server UIDs a command found no message for
inline constexpr QLatin1String kKeyFullUpdate("fullUpdate");      // force a full message update
inline constexpr QLatin1String kKeyUserAction("useraction");      // the user asked for it
inline constexpr QLatin1String kKeyNewMessages("newmessages");    // a "get new mail" update
inline constexpr QLatin1String kKeyArrivedCount("arrived");        // answer of a user's "get new mail": how many more messages the Inbox holds than when it began (0: not more)
inline constexpr QLatin1String kKeyFirstUID("firstuid");          // list UIDs from this one on
inline constexpr QLatin1String kKeyExpunge("expunge");            // expunge after deleting
inline constexpr QLatin1String kKeySkipUpdateMailbox("skipUpdateMailbox"); // no message update after deleting
inline constexpr QLatin1String kKeyExists("exists");              // answer of "folderexists"
inline constexpr QLatin1String kKeyMailboxes("mailboxes");        // answer of "list" and "subl"
inline constexpr QLatin1String kKeyName("name");                  // a listed mailbox's server name
inline constexpr QLatin1String kKeyNoSelect("noselect");          // a listed mailbox that cannot be selected
inline constexpr QLatin1String kKeyDelimiter("delimiter");        // a listed mailbox's hierarchy delimiter
inline constexpr QLatin1String kKeyNamespaces("namespaces");      // the server's namespaces
inline constexpr QLatin1String kKeyHeaders("headers");            // header dictionaries
inline constexpr QLatin1String kKeyUIDValidity("uid_validity");   // UIDVALIDITY
inline constexpr QLatin1String kKeyUIDCount("nbruids");           // number of UIDs listed
inline constexpr QLatin1String kKeyMessageCount("nbrmsgs");       // number of messages in the mailbox
inline constexpr QLatin1String kKeyNewMessageCount("nbrnewmsg");  // messages from the first listed UID on
inline constexpr QLatin1String kKeyLastUID("lastuid");            // UID of the last message
inline constexpr QLatin1String kKeyHighestModSeq("highestmodseq"); // HIGHESTMODSEQ of a fresh selection (0: unknown)
inline constexpr QLatin1String kKeyUnchanged("unchanged");        // "getuids": the mailbox is as the known* values say
inline constexpr QLatin1String kKeyKnownModSeq("knownmodseq");    // "getuids": the stored mod-sequence
inline constexpr QLatin1String kKeyKnownValidity("knownvalidity"); // "getuids": the stored UIDVALIDITY
inline constexpr QLatin1String kKeyKnownCount("knowncount");      // "getuids": messages that have a row
inline constexpr QLatin1String kKeyNewMessageID("newMessageID");  // the first row an update made
inline constexpr QLatin1String kKeyRepresentation("repType");     // the representation a fetch asks for
inline constexpr QLatin1String kKeySection("section");            // a part number ("1.2")
inline constexpr QLatin1String kKeyMessageURL("messageURL");      // the message's URL
inline constexpr QLatin1String kKeyComposeType("composeType");    // why the message is emitted
inline constexpr QLatin1String kKeyDeferDiskSync("deferDiskSync"); // the fetched file is not flushed alone: the caller syncs the batch
inline constexpr QLatin1String kKeySMTPServerID("smtpServerID"); // "send": the outgoing server chosen for it (else the account's own)
inline constexpr QLatin1String kKeyFetchInGroup("fetchInGroup"); // a bulk fetch: it may complete with those queued behind it, their files flushed together
inline constexpr QLatin1String kKeyBodyText("bodyText");          // emitted message text
inline constexpr QLatin1String kKeyData("data");                  // emitted part data
inline constexpr QLatin1String kKeyAction("action");              // the subscription action
// "copymove"
inline constexpr QLatin1String kKeyIsCopy("isCopy");              // copy instead of move
inline constexpr QLatin1String kKeyDestination("destination");    // destination mailbox row id
inline constexpr QLatin1String kKeyDestinationURL("destinationURL"); // destination mailbox (or account root) URL
inline constexpr QLatin1String kKeyFolders("folders");            // folder URLs to copy or move
inline constexpr QLatin1String kKeyMessages("messages");          // message row ids to copy or move
inline constexpr QLatin1String kKeyMessageFile("messageAsRFC822File"); // an append's message file
inline constexpr QLatin1String kKeyMessageData("messageAsRFC822Data"); // an append's message bytes
inline constexpr QLatin1String kKeyMessageText("messageAsRFC822Text"); // an append's message text
inline constexpr QLatin1String kKeyMailboxKnown("mailboxKnown");  // an append's mailbox has a row: the caller found it
inline constexpr QLatin1String kKeyLocalUIDs("localuids");        // row ids of a local copy or move (before "uids")
inline constexpr QLatin1String kKeyNewMessageIDMap("newMessageIDMap"); // old row id (text) -> new row id of a local copy
inline constexpr QLatin1String kKeyNewRemoteID("newRemoteID");    // the UID an append got
inline constexpr QLatin1String kKeyNewRemoteIDMap("newRemoteIDMap"); // old UID (text) -> new UID of a copy
inline constexpr QLatin1String kKeyDoneCount("done");             // answer: messages or folders handled
inline constexpr QLatin1String kKeyFailedCount("failed");         // answer: messages or folders that failed
inline constexpr QLatin1String kKeyFailedMessages("failedMessages"); // answer: the message rows that failed
inline constexpr QLatin1String kKeyLeftMarkedDeleted("leftMarkedDeleted"); // answer: messages to expunge left marked
                                                                              // deleted (the server cannot expunge them alone)
inline constexpr QLatin1String kKeyNotices("notices");           // answer: what the run left alone and why, one text each, for the user
// "defermsgs"
inline constexpr QLatin1String kKeyDeferMessages("TBVMessages");  // message row ids
inline constexpr QLatin1String kKeySeconds("Seconds");            // > 0 seconds, -1 tomorrow, -2 next week,
                                                                  // -3 next month, -4 "Date", -100 cancel
inline constexpr QLatin1String kKeyDate("Date");                  // the date picked for -4
// "testconnection"
inline constexpr QLatin1String kKeyProtocol("protocol");          // 0 IMAP, 1 POP3, 5 SMTP
inline constexpr QLatin1String kKeyHost("host");
inline constexpr QLatin1String kKeyPort("port");                  // 0: the protocol's default
inline constexpr QLatin1String kKeyUser("user");
inline constexpr QLatin1String kKeyPassword("password");
// "checklogin": the keys above and the kind of security; the answer's keys
inline constexpr QLatin1String kKeySecurity("security");          // 100 none, 101 STARTTLS, 102 SSL
inline constexpr QLatin1String kKeyLoggedIn("loggedIn");          // true: the server took the login (SMTP: answered)
inline constexpr QLatin1String kKeyUntrustedCertificate("untrustedCertificate"); // the certificate was refused
inline constexpr QLatin1String kKeyError("error");                // why not, with the server's own text

} // namespace tbv
