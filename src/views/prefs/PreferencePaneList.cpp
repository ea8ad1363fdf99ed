/*
 * Lists the panes of the preferences window in toolbar order and keeps the one function that opens
 * the add-signature sheet. The list holds descriptions, not widgets: each carries a factory that
 * creates its pane when called. The opener is a single object shared by the whole process, so the
 * setter has to run before openAddSignatureSheet has any effect.
 */
#include "views/prefs/PreferenceHooks.h"
#include "views/prefs/PreferencePanes.h"

#include "platform/Localized.h"
#include "views/prefs/AccountPreferences.h"
#include "views/prefs/TagsPreferences.h"

#include <QStyle>

namespace tbv::views {

namespace {

AddSignatureSheetOpener &addSignatureOpener()
{
    // Built on the first call, so the setter and the opening function can run at any point of the
    // start-up without depending on the order in which static objects are initialised.
    static AddSignatureSheetOpener opener;
    return opener;
}

template <class Pane>
shell::PreferencePaneInfo paneInfo(const char *id, const QString &title, const char *icon, QStyle::StandardPixmap fallback)
{
    // The pane is created without a parent, so whoever calls the factory has to take it over. The
    // fallback icon travels as a plain int and must be cast back to QStyle::StandardPixmap.
    return {QString::fromLatin1(id), title, QString::fromLatin1(icon), [] { return new Pane; }, static_cast<int>(fallback)};
}

} // namespace

void setAddSignatureSheetOpener(AddSignatureSheetOpener opener)
{
    addSignatureOpener() = std::move(opener);
}

void openAddSignatureSheet(QWidget *window)
{
    if (addSignatureOpener())
        addSignatureOpener()(window);
}

QList<shell::PreferencePaneInfo> preferencePanes(const QList<shell::PreferencePaneInfo> &composePanes)
{
    QList<shell::PreferencePaneInfo> panes = {
        paneInfo<TBVGeneralPreferences>("General", L("generalPaneTitle", "General"), "preferences-system",
                                        QStyle::SP_ComputerIcon),
        paneInfo<TBVAccountPreferences>("Accounts", L("accountsPaneTitle", "Accounts"), "system-users",
                                        QStyle::SP_DirHomeIcon),
        paneInfo<TBVComposePreferences>("Compose", L("composePaneTitle", "Compose"), "mail-message-new",
                                        QStyle::SP_FileDialogNewFolder),
    };
    // The caller's order is kept. With two panes passed in they take positions 3 and 4, and Fonts
    // & Colors moves from 3 to 5.
    panes << composePanes;
    panes << paneInfo<TBVFontsColorsPreferences>("FontsColors", L("fontsColorsPaneTitle", "Fonts & Colors"),
                                                 "preferences-desktop-font", QStyle::SP_DesktopIcon)
          << paneInfo<TBVViewingPreferences>("Viewing", L("viewingPaneTitle", "Viewing"), "mail-read",
                                             QStyle::SP_FileDialogInfoView)
          << paneInfo<TBVTagsPreferences>("Tags", L("tagsPaneTitle", "Tags"), "tag", QStyle::SP_DialogYesButton)
          << paneInfo<TBVBrainPreferences>("Analyser", L("analyserPaneTitle", "Analyser"), "system-search",
                                           QStyle::SP_FileDialogContentsView)
          << paneInfo<TBVJunkMailPreferences>("JunkMail", L("junkMailPaneTitle", "Junk Mail"), "mail-mark-junk",
                                              QStyle::SP_TrashIcon)
          << paneInfo<TBVRulesPreferences>("Rules", L("rulesPaneTitle", "Rules"), "view-filter",
                                           QStyle::SP_FileDialogListView);
    return panes;
}

} // namespace tbv::views
