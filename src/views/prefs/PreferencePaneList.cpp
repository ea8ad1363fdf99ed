#include "views/prefs/PreferenceHooks.h"
#include "views/prefs/PreferencePanes.h"

#include "platform/Localized.h"
#include "views/prefs/AccountPreferences.h"
#include "views/prefs/TagsPreferences.h"

namespace tbv::views {

namespace {

AddSignatureSheetOpener &addSignatureOpener()
{
    static AddSignatureSheetOpener opener;
    return opener;
}

template <class Pane>
shell::PreferencePaneInfo paneInfo(const char *id, const QString &title, const char *icon)
{
    return {QString::fromLatin1(id), title, QString::fromLatin1(icon), [] { return new Pane; }};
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
        paneInfo<TBVGeneralPreferences>("General", L("generalPaneTitle", "General"), "preferences-system"),
        paneInfo<TBVAccountPreferences>("Accounts", L("accountsPaneTitle", "Accounts"), "system-users"),
        paneInfo<TBVComposePreferences>("Compose", L("composePaneTitle", "Compose"), "mail-message-new"),
    };
    panes << composePanes;
    panes << paneInfo<TBVFontsColorsPreferences>("FontsColors", L("fontsColorsPaneTitle", "Fonts & Colors"),
                                                 "preferences-desktop-font")
          << paneInfo<TBVViewingPreferences>("Viewing", L("viewingPaneTitle", "Viewing"), "mail-read")
          << paneInfo<TBVTagsPreferences>("Tags", L("tagsPaneTitle", "Tags"), "tag")
          << paneInfo<TBVBrainPreferences>("Analyser", L("analyserPaneTitle", "Analyser"), "system-search")
          << paneInfo<TBVJunkMailPreferences>("JunkMail", L("junkMailPaneTitle", "Junk Mail"), "mail-mark-junk")
          << paneInfo<TBVRulesPreferences>("Rules", L("rulesPaneTitle", "Rules"), "view-filter");
    return panes;
}

} // namespace tbv::views
