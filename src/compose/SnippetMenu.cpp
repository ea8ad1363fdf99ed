/*
 * Turns the store's menu entries into menu actions, each carrying its tag as data and a shortcut
 * worked out from its position.
 */
#include "compose/SnippetMenu.h"

#include "platform/KeyEquivalent.h"
#include "platform/ThreadChecks.h"

#include <QMenu>

namespace tbv::compose {

QKeySequence snippetKeyEquivalent(int position)
{
    if (position < 1 || position > 40)
        return QKeySequence();
    static const unsigned masks[] = {kCommandKey, kCommandKey | kOptionKey, kCommandKey | kControlKey,
                                     kCommandKey | kOptionKey | kControlKey};
    // Subtracting 1 keeps each tenth item in its own group: 10 gives digit 0 with masks[0], 11
    // gives 1 with masks[1], 40 gives 0 with masks[3].
    return keyEquivalent(QString::number(position % 10), masks[(position - 1) / 10]);
}

void fillSnippetsMenu(QMenu *menu, const std::vector<SnippetMenuEntry> &entries)
{
    assertMainThread("the menu is a widget");
    menu->clear();
    for (const SnippetMenuEntry &entry : entries) {
        QAction *item = menu->addAction(entry.title);
        item->setData(entry.tag);
        item->setEnabled(entry.enabled);
        item->setShortcut(snippetKeyEquivalent(entry.position));
    }
}

} // namespace tbv::compose
