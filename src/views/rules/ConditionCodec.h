#pragma once
// Turns a condition row's choices into the engine's predicate tree and a stored condition back into
// choices. Typed text, account, group and tag names enter only as literals (never pasted into
// predicate text), so quotes, backslashes and wildcards mean themselves; "contains" over a
// collection becomes a LIKE whose pattern escapes the value's own `*` and `?`.
//
// Threads: any; it only reads the definitions it was given.
#include "platform/Predicate.h"
#include "views/rules/RuleDefinitions.h"

#include <QVariant>

#include <optional>

namespace tbv::views {

// What a condition row shows.
struct ConditionChoice {
    int filter = -1;   // index into the filter list; -1: no filter describes the condition
    int op = 0;        // index into the filter group's operators
    QVariant value;    // QString (texts, names, tags), qint64 (age, day, time, hour), QDate (date)
};

class ConditionCodec {
public:
    explicit ConditionCodec(const FilterDefinitions &definitions) : m_defs(definitions) {}

    // The row's condition; nothing, with the reason, when the choice cannot make one (no value where
    // one is typed or picked, no operators, a value that is not a number where one is needed, a
    // definition that does not parse).
    std::optional<Predicate> build(const ConditionChoice &choice, QString *error = nullptr) const;
    // The choice that builds an equal predicate, or filter -1 when there is none.
    ConditionChoice read(const Predicate &predicate) const;
    // The choice a freshly picked filter starts with (its `default`).
    ConditionChoice initialChoice(int filter) const;

    const FilterDefinitions &definitions() const { return m_defs; }
    QList<OperatorDefinition> operatorsOf(int filter) const;

private:
    // As build(), also for an empty value: a stored condition on an empty text is still shown as
    // its filter, so that the row says what it lacks.
    std::optional<Predicate> make(const ConditionChoice &choice, QString *error = nullptr) const;
    // As read(), trying only that filter when onlyFilter is not -1.
    ConditionChoice read(const Predicate &predicate, int onlyFilter) const;

    const FilterDefinitions &m_defs;
};

} // namespace tbv::views
