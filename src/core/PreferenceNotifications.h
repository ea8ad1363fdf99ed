#pragma once
// Names of the notifications posted on the main thread when the user changed a setting (in a
// preference pane, a settings sheet or a menu), each defined here once. The setting is already in
// the user defaults when the notice goes out; observers read it from there. Object: the pane,
// sheet or menu owner, or none. The texts are kept as the panes have always posted them.
namespace tbv {

// General: the window layout. User info: the layout's column under kPreferredWindowLayoutKey (int).
inline constexpr const char *kPrefsGeneralChangedPreferredWindowLayout = "tbvPrefsGeneralChangedPreferredWindowLayout";
inline constexpr const char *kPreferredWindowLayoutKey = "layout";

// Viewing.
inline constexpr const char *kPrefsViewingShowFullscreenImagesEnabled = "tbvPrefsViewingShowFullscreenImagesEnabledEnabled";
inline constexpr const char *kPrefsViewingChangedDisplayUnreadMessagesWithBold =
    "tbvPrefsViewingChangedDisplayUnreadMessagesWithBoldEnabled";
inline constexpr const char *kPrefsViewingDisplayRemoteImagesInHTML = "tbvPrefsViewingDisplayRemoteImagesInHTMLEnabled";
inline constexpr const char *kPrefsViewingDisplayTokensForEmailAddresses = "tbvPrefsViewingDisplayTokensForEmailAddressesEnabled";
// The header detail level, or the list of headers it shows.
inline constexpr const char *kPrefsViewingHeaderDetailLevelChanged = "tbvPrefsViewingHeaderDetailLevelChanged";
// The message pane's settings sheet: headers in the modern style.
inline constexpr const char *kPrefsChangedShowHeadersInModernStyle = "tbvPrefsChangedShowHeadersInModernStyle";

// Compose.
inline constexpr const char *kPrefsComposeChangedContinuousSpellChecking = "tbvPrefsComposeChangedContinuousSpellCheckingEnabled";
inline constexpr const char *kPrefsComposeAddressOnSend = "tbvPrefsComposeAddressOnSendEnabled";
inline constexpr const char *kPrefsComposeAutoComplete = "tbvPrefsComposeAutoCompleteEnabled";
inline constexpr const char *kPrefsComposeShowFullscreenImagesEnabled = "tbvPrefsComposeShowFullscreenImagesEnabledEnabled";

// Fonts & Colors: one name per setting ("tbvPrefsFontsColorsChanged" and the setting's key).
inline constexpr const char *kPrefsFontsColorsChangedMailboxFont = "tbvPrefsFontsColorsChangedMailboxFont";
inline constexpr const char *kPrefsFontsColorsChangedMailboxFontSize = "tbvPrefsFontsColorsChangedMailboxFontSize";
inline constexpr const char *kPrefsFontsColorsChangedMessageListFont = "tbvPrefsFontsColorsChangedMessageListFont";
inline constexpr const char *kPrefsFontsColorsChangedMessageListFontSize = "tbvPrefsFontsColorsChangedMessageListFontSize";
inline constexpr const char *kPrefsFontsColorsChangedMessageFont = "tbvPrefsFontsColorsChangedMessageFont";
inline constexpr const char *kPrefsFontsColorsChangedMessageFontSize = "tbvPrefsFontsColorsChangedMessageFontSize";
inline constexpr const char *kPrefsFontsColorsChangedPlainTextFont = "tbvPrefsFontsColorsChangedPlainTextFont";
inline constexpr const char *kPrefsFontsColorsChangedPlainTextFontSize = "tbvPrefsFontsColorsChangedPlainTextFontSize";
inline constexpr const char *kPrefsFontsColorsChangedFixedWidthForPlainText =
    "tbvPrefsFontsColorsChangedFixedWidthForPlainTextEnabled";
inline constexpr const char *kPrefsFontsColorsChangedColorQuotedText = "tbvPrefsFontsColorsChangedColorQuotedTextEnabled";
inline constexpr const char *kPrefsFontsColorsChangedFolderPaneBgColor = "tbvPrefsFontsColorsChangedFolderPaneBgColor";

// The View menu's switches.
inline constexpr const char *kPrefsChangedUseSmallMailboxIcons = "tbvPrefsChangedUseSmallMailboxIcons";
inline constexpr const char *kPrefsChangedUseGraphsForMessageSizes = "tbvPrefsChangedUseGraphsForMessageSizes";

// The analysers' pane: the junk filter, the content analyser and the auto-filer settings (each a
// dictionary in the user defaults).
inline constexpr const char *kPreferencesDidChangeValueForSpamPrefs = "TBVPreferencesDidChangeValueForSpamPrefsNotification";
inline constexpr const char *kPreferencesDidChangeValueForBrainPrefs = "TBVPreferencesDidChangeValueForBrainPrefsNotification";
inline constexpr const char *kPreferencesDidChangeValueForAutofilingPrefs =
    "TBVPreferencesDidChangeValueForAutofilingPrefsNotification";

} // namespace tbv
