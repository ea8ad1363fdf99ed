#pragma once
// Names of the notifications of the account records, the model manager, the message objects, the
// pipeline and the signature and template stores, with their user-info keys, each defined here once:
// posters and observers use the constants, never the text (the layers test refuses a name typed in
// a post or observe call). The store's own announcements are in core/NotificationNames.h, the
// windows' in core/WindowNotifications.h, the preference panes' in core/PreferenceNotifications.h.
#include "core/NotificationNames.h"

namespace tbv {

// Posted on the main thread by the account records' controllers when a mail account record was
// added or removed, or its mailbox rows changed. Object: the controller.
inline constexpr const char *kMailAccountsControllerDidAddMailAccount = "TBVMailAccountsControllerDidAddMailAccount";
inline constexpr const char *kMailAccountsControllerDidRemoveMailAccount = "TBVMailAccountsControllerDidRemoveMailAccount";
inline constexpr const char *kMailAccountsControllerDidModifySQLMailboxesForMailAccount =
    "TBVMailAccountsControllerDidModifySQLMailboxesForMailAccount";
// Posted when an outgoing server record was added or removed. Object: the controller.
inline constexpr const char *kSMTPServersControllerDidAddSMTPServer = "TBVSMTPServersControllerDidAddSMTPServer";
inline constexpr const char *kSMTPServersControllerDidRemoveSMTPServer = "TBVSMTPServersControllerDidRemoveSMTPServer";
// Posted on the main thread by a session whose mailbox list changed on the server; user info: the
// account URL under the session commands' account key.
inline constexpr const char *kMailAccountSynchronizeMailMailboxesWithServerNotification =
    "MailAccountSynchronizeMailMailboxesWithServerNotification";
// Posted on the main thread by an account session, or the shared session, that added, renamed or
// removed mailbox rows of its account (or accounts).
inline constexpr const char *kAccountSessionDidModifySQLMailboxesForAccount =
    "TBVAccountSessionDidModifySQLMailboxesForAccount";
inline constexpr const char *kSharedSessionDidModifySQLMailboxesForAccounts =
    "TBVSharedSessionDidModifySQLMailboxesForAccounts";
// Posted when an import made or filled local folders.
inline constexpr const char *kMailImporterDidModifyLocalFolders = "TBVMailImporterDidModifyLocalFolders";
// The application is quitting: the model manager and the account controllers let go of their records.
inline constexpr const char *kApplicationWillTerminateNotification = "NSApplicationWillTerminateNotification";

// Posted on the main thread by the model manager when an account node (incoming or outgoing) was
// added or removed, or an account's folder tree changed. User info: the node under kAccountNodeKey
// (kSMTPAccountNodeKey for an outgoing account); none when the tree was rebuilt.
inline constexpr const char *kModelManagerDidAddTBVAccount = "TBVModelManagerDidDidAddTBVAccount";
inline constexpr const char *kModelManagerDidRemoveTBVAccount = "TBVModelManagerDidDidRemoveTBVAccount";
inline constexpr const char *kModelManagerDidAddTBVSMTPAccount = "TBVModelManagerDidDidAddTBVSMTPAccount";
inline constexpr const char *kModelManagerDidRemoveTBVSMTPAccount = "TBVModelManagerDidDidRemoveTBVSMTPAccount";
inline constexpr const char *kModelManagerDidModifyChildContainersForTBVAccount =
    "TBVModelManagerDidModifyChildContainersForTBVAccount";
inline constexpr const char *kAccountNodeKey = "TBVAccount";
inline constexpr const char *kSMTPAccountNodeKey = "TBVSMTPAccount";

// ---- Messages

// Posted on the main thread by the model manager after messages were marked junk or not junk.
// User info: their row ids (QVariantList of qint64) under kJunkStatusMessagesKey.
inline constexpr const char *kModelManagerDidChangeMessagesJunkStatus = "TBVModelManagerDidChangeMessagesJunkStatus";
inline constexpr const char *kJunkStatusMessagesKey = "TBVMessages";

// Posted on the main thread when a message object's text (for the list's summary line) is ready.
// Object: TBVMessage::notificationObject(). User info: the message node under
// kMessageContentReadyMessageKey.
inline constexpr const char *kMessageContentReadyNotification = "TBVMessageContentReady";
inline constexpr const char *kMessageContentReadyMessageKey = "TBVMessage";

// Posted on the main thread by the pipeline's auto-filing stage: the mailboxes a message would
// likely be filed in. Object: the mail manager. User info: the message row id and the mailbox row ids.
inline constexpr const char *kAutofilerClassifyMessageNotification = "AutofilerClassifyMessageNotification";
inline constexpr const char *kAutofilerClassifiedMessageKey = "classifiedMessage";
inline constexpr const char *kAutofilerMailboxesKey = "mailboxes";
// Posted on the main thread by the pipeline's analyser: the likely replies to a message. Object: the
// mail manager. User info: the message row id, the candidate reply row ids and, in the same order,
// their subjects (read by the analyser, so the toolbox names them without reading the store).
inline constexpr const char *kAutoReplyToMessageNotification = "AutoReplyToMessageNotification";
inline constexpr const char *kAutoRepliedMessageKey = "autoRepliedMessage";
inline constexpr const char *kReplyCandidatesKey = "replyCandidateUIDs";
inline constexpr const char *kReplyCandidateSubjectsKey = "replyCandidateSubjects";

// Posted on the main thread when a rule's action could not be carried out; the rule editor's log
// and the tool show it.
inline constexpr const char *kRuleActionFailedNotification = "TBVRuleActionFailedNotification";

// Posted by the menus to have one group of messages deleted (a delete or a move to the Trash, the
// user info built by the delete planner, with "accountURL"); the mail commands observe it.
inline constexpr const char *kDeleteMessagesRequest = "TBVDeleteMessagesRequest";

// ---- Signatures and templates

// Posted on the main thread when a signature was added or removed. Object: the signature manager.
inline constexpr const char *kSignatureManagerDidAddNewSignature = "TBVSignatureManagerDidAddNewSignature";
inline constexpr const char *kSignatureManagerDidRemoveSignature = "TBVSignatureManagerDidRemoveSignature";
// Posted on the calling thread when a template was added or removed. Object: the template store;
// user info: the template under "snippetDictionary".
inline constexpr const char *kTemplateManagerDidAddNewTemplate = "TBVTemplateManagerDidAddNewTemplate";
inline constexpr const char *kTemplateManagerDidRemoveTemplate = "TBVTemplateManagerDidRemoveTemplate";

} // namespace tbv
