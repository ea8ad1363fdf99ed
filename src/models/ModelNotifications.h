/*
 * Gives each notification of the account controllers and the model manager one spelling, so that
 * those who post it and those who observe it meet on the same text. The constants are plain C
 * strings, and being inline they can be defined in a header that many sources include. Only names
 * are settled here; what goes with one is decided where it is posted, as markItemsAsJunkNotJunk
 * does with its list of messages.
 */
#pragma once
// Names of the notifications of the account controllers and the model manager.
#include "core/NotificationNames.h"

namespace tbv {

inline constexpr const char *kMailAccountsControllerDidAddMailAccount = "TBVMailAccountsControllerDidAddMailAccount";
inline constexpr const char *kMailAccountsControllerDidRemoveMailAccount = "TBVMailAccountsControllerDidRemoveMailAccount";
inline constexpr const char *kMailAccountsControllerDidModifySQLMailboxesForMailAccount =
    "TBVMailAccountsControllerDidModifySQLMailboxesForMailAccount";
inline constexpr const char *kSMTPServersControllerDidAddSMTPServer = "TBVSMTPServersControllerDidAddSMTPServer";
inline constexpr const char *kSMTPServersControllerDidRemoveSMTPServer = "TBVSMTPServersControllerDidRemoveSMTPServer";
inline constexpr const char *kMailAccountSynchronizeMailMailboxesWithServerNotification =
    "MailAccountSynchronizeMailMailboxesWithServerNotification";
inline constexpr const char *kAccountSessionDidModifySQLMailboxesForAccount =
    "TBVAccountSessionDidModifySQLMailboxesForAccount";
inline constexpr const char *kSharedSessionDidModifySQLMailboxesForAccounts =
    "TBVSharedSessionDidModifySQLMailboxesForAccounts";
inline constexpr const char *kMailImporterDidModifyLocalFolders = "TBVMailImporterDidModifyLocalFolders";
// The text is AppKit's own name for this event, hence no TBV prefix.
inline constexpr const char *kApplicationWillTerminateNotification = "NSApplicationWillTerminateNotification";

// In this and the next three the text reads DidDid, unlike the constant, so use the constant
// instead of typing the name.
inline constexpr const char *kModelManagerDidAddTBVAccount = "TBVModelManagerDidDidAddTBVAccount";
inline constexpr const char *kModelManagerDidRemoveTBVAccount = "TBVModelManagerDidDidRemoveTBVAccount";
inline constexpr const char *kModelManagerDidAddTBVSMTPAccount = "TBVModelManagerDidDidAddTBVSMTPAccount";
inline constexpr const char *kModelManagerDidRemoveTBVSMTPAccount = "TBVModelManagerDidDidRemoveTBVSMTPAccount";
inline constexpr const char *kModelManagerDidModifyChildContainersForTBVAccount =
    "TBVModelManagerDidModifyChildContainersForTBVAccount";
inline constexpr const char *kModelManagerDidChangeMessagesJunkStatus = "TBVModelManagerDidChangeMessagesJunkStatus";

} // namespace tbv
