#pragma once
// Names of the notifications the windows post to each other (settings sheets, the list, the
// toolbox, the message pane, the rule editor), with their user-info keys, each defined here once.
namespace tbv {

// Posted when the user changed which folders the folder pane hides. Object: the sheet.
inline constexpr const char *kFolderPaneConfigViewDidChangeHiddenFolders = "TBVFolderPaneConfigViewDidChangeHiddenFolders";
// Posted when the user changed which folders the analysers leave alone. Object: the sheet.
inline constexpr const char *kBrainConfigViewDidChangeBrainlessFolders = "TBVBrainConfigViewDidChangeBrainlessFolders";
// Posted when the toolbox became a floating window or went back into the main window.
inline constexpr const char *kToolboxIsFloatingNotification = "ToolboxIsFloatingNotification";
// Posted after the list showed or hid a column. Object: the list. User info: its identifier.
inline constexpr const char *kSummaryTableViewDidActivateTableColumn = "SummaryTableViewDidActivateTableColumn";
inline constexpr const char *kSummaryTableViewDidDeactivateTableColumn = "SummaryTableViewDidDeactivateTableColumn";
inline constexpr const char *kSummaryTableViewColumnKey = "column";
// Posted by the list's settings sheet when the user changed the summary lines, the summary service
// or the active columns; the lists lay themselves out again.
inline constexpr const char *kSummaryTableViewConfigViewDidChangeNumberOfLines =
    "TBVSummaryTableViewConfigViewDidChangeNumberOfLines";
inline constexpr const char *kSummaryTableViewConfigViewDidChangeUseAppleSummaryServices =
    "TBVSummaryTableViewConfigViewDidChangeUseAppleSummaryServices";
inline constexpr const char *kSummaryTableViewConfigViewDidChangeActiveTableColumn =
    "TBVSummaryTableViewConfigViewDidChangeActiveTableColumn";
// Posted when the user expanded or collapsed a message's headers. Object: the headers view.
inline constexpr const char *kMessagePaneExpandHeaders = "MessagePaneExpandHeaders";
// Posted after the rule editor saved the rules. Object: the editor.
inline constexpr const char *kRulesDidChangeNotification = "TBVRulesDidChangeNotification";

} // namespace tbv
