#pragma once
// A templates pull-down's menu, from the template store's items: the title (tag -2), then one item
// per template by its place in the list (so two templates of one name both show), tagged with the
// template's id, with Ctrl+1 ... Ctrl+0, then Ctrl+Alt, Ctrl+Meta and Ctrl+Alt+Meta for the next tens,
// and no key from the 41st on; or the disabled "(No templates available)" (tag -1).
//
// Threads: main thread only.
#include "compose/SnippetManager.h"

#include <QKeySequence>

class QMenu;

namespace tbv::compose {

QKeySequence snippetKeyEquivalent(int position);
// Replaces the menu's items; each template item's data is its id.
void fillSnippetsMenu(QMenu *menu, const std::vector<SnippetMenuEntry> &entries);

} // namespace tbv::compose
