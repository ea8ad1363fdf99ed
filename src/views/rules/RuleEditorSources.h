#pragma once
// What the rule rows offer and ask outside themselves: account, address-book group and tag names,
// the mailboxes a message can go to, the templates, the sounds, and the two choices made in panels
// (a folder, a reply text). standard() answers from the application's stores; tests give their own.
//
// Threads: main thread.
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace tbv::views {

// One entry of a destination pop-up: a heading (disabled, no value), a mailbox (its URL or kind)
// or a container that cannot hold messages (enabled, no value).
struct DestinationEntry {
    QString title;
    QString value; // null: the entry chooses nothing
    QString imageName;
    int indentation = 0;
    bool enabled = true;
    bool heading = false;
    bool separator = false;
};

struct TemplateChoice {
    qint64 id = 0;
    QString name;
};

struct RuleEditorSources {
    std::function<QStringList()> accountNames;
    std::function<QStringList()> groupNames;
    std::function<QStringList()> tagNames; // the tags a message can carry (no categories)
    std::function<QList<DestinationEntry>()> accountMailboxes; // the accounts' part of the pop-up
    std::function<QList<TemplateChoice>()> templates; // none: no templates
    std::function<QStringList()> sounds;
    std::function<void(const QString &name)> playSound;
    // The chosen folder's URL, or empty when the panel was cancelled.
    std::function<QString(QWidget *parent)> chooseFolder;
    // The edited reply text (HTML), or nothing when the sheet was cancelled.
    std::function<std::optional<QString>(QWidget *parent, const QString &html)> editBody;

    // The application's stores, the desktop's sound theme and the real panels; the templates are
    // the composition root's to give (their store lives beside the windows).
    static RuleEditorSources standard();
};

} // namespace tbv::views
