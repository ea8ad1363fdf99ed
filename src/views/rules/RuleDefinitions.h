#pragma once
// The rule editor's menus: the filters and operator groups of the condition rows, and the actions of
// the action rows, read from "RuleEditorFilters.plist" and "RuleEditorActions.plist" (installed with
// the application). A missing or unreadable file gives empty lists and the reason; the rows then
// offer nothing and change nothing.
//
// Threads: main thread (they are read once per editor window).
#include <QList>
#include <QMap>
#include <QString>

namespace tbv::views {

struct OperatorDefinition {
    QString description;
    QString comparison; // "CONTAINS[cd]", "==", ...
    bool negated = false; // compound "NOT"
};

struct FilterDefinition {
    QString description; // empty: a separator
    QString tooltip;
    QString key;         // with a group: the key path; without: the whole condition
    QString groupName;   // the operator group and the kind of value control
    QString aggregate;   // "ANY", "NONE", ... before the key of a collection
    QString defaultText; // operator and value of a freshly chosen filter
    bool isSeparator() const { return description.isEmpty(); }
    bool isFixed() const { return groupName.isEmpty(); }
};

struct FilterDefinitions {
    QList<FilterDefinition> predicates;
    QMap<QString, QList<OperatorDefinition>> operators;
    QString error; // why the file could not be read; empty when it was

    // ":/rules/RuleEditorFilters.plist" unless another path is given.
    static FilterDefinitions load(const QString &path = {});
};

// One entry of a fixed pop-up: its title and the number it stands for.
struct MenuChoice {
    QString title;
    int tag = 0;
};

// The time pop-up of the condition rows: the whole hours of a day, each tagged as the rules read a
// time of day (hours × 100 + minutes, 1700 for 17:00).
QList<MenuChoice> filterTimeMenu();

struct ActionDefinition {
    QString actionName;
    QString menuItem; // empty: a separator
    QString menuStaticText;
    QString parameter[3];
    bool parameter1FullWidth = false;
    bool isSeparator() const { return menuItem.isEmpty(); }
};

struct ActionDefinitions {
    QList<ActionDefinition> actions;
    QString error;

    static ActionDefinitions load(const QString &path = {});
    // The first definition of that action, or nullptr.
    const ActionDefinition *find(const QString &actionName) const;
};

} // namespace tbv::views
