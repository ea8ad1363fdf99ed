/*
 * Translates between a condition row's filter index, operator index and value and a predicate
 * tree, in both directions. Going out, build() refuses blank typed values and hands over to
 * make(), which parses the operator's text, turns the value into a literal and assembles the
 * predicate. Coming back, read() picks candidates from the definitions and accepts one only if
 * make() rebuilds a predicate with the wanted format() text, so a change in make() also changes
 * which stored conditions are recognised. Fixed filters bypass the operators: their key is a whole
 * predicate. The definitions are held by reference and must outlive the codec.
 */
#include "views/rules/ConditionCodec.h"

#include "core/DateAdditions.h"

namespace tbv::views {

namespace {

struct Comparison {
    Predicate::Operator op = Predicate::Operator::Equal;
    int options = 0;
};

// The comparison texts come from our own definitions file; a sample comparison reads them.
std::optional<Comparison> comparisonOf(const QString &text)
{
    // `k` and `0` are dummy operands; only the operator and its options are kept from the parsed
    // result.
    const auto p = Predicate::parse(QStringLiteral("k ") + text + QStringLiteral(" 0"));
    if (!p || p->kind() != Predicate::Kind::Comparison)
        return std::nullopt;
    return Comparison{p->comparisonOperator(), p->options()};
}

// An unknown word gives no modifier: make() then refuses the definition, and in read() the empty
// result equals no predicate's modifier, so the filter is passed over.
std::optional<Predicate::Modifier> modifierOf(const QString &aggregate)
{
    const QString a = aggregate.trimmed().toUpper();
    if (a.isEmpty())
        return Predicate::Modifier::Direct;
    if (a == QLatin1String("ANY") || a == QLatin1String("SOME"))
        return Predicate::Modifier::Any;
    if (a == QLatin1String("ALL"))
        return Predicate::Modifier::All;
    if (a == QLatin1String("NONE"))
        return Predicate::Modifier::None;
    return std::nullopt;
}

// Membership also decides whether build() applies its blank check; tags and dates are in neither
// this list nor the number list, because literalFor() refuses their empty values itself.
bool isTextGroup(const QString &group)
{
    return group == QLatin1String("standard-text") || group == QLatin1String("large-text") ||
           group == QLatin1String("account") || group == QLatin1String("has-group") ||
           group == QLatin1String("has-not-group");
}

bool isNumberGroup(const QString &group)
{
    return group == QLatin1String("age") || group == QLatin1String("day") || group == QLatin1String("time") ||
           group == QLatin1String("time-popup");
}

// Whether the group's value control can show the value; a pop-up of fixed entries shows only those,
// so a stored value between them is left to a filter whose control shows any.
bool controlShows(const QString &group, const QVariant &value)
{
    if (group != QLatin1String("time-popup"))
        return true;
    const qint64 v = value.toLongLong();
    for (const MenuChoice &entry : filterTimeMenu())
        if (entry.tag == v)
            return true;
    return false;
}

// The literal a value control's value stands for in its group.
std::optional<QVariant> literalFor(const QString &group, const QVariant &value, QString *error)
{
    // The text is kept untrimmed, and an empty one passes here: build() has already stopped it,
    // while read() needs it to go through make().
    if (isTextGroup(group))
        return QVariant(value.toString());
    if (group == QLatin1String("tag-popup")) {
        // A tag is chosen from the tags there are; a condition on no tag would never hold.
        if (value.toString().isEmpty()) {
            *error = QStringLiteral("no tag is chosen");
            return std::nullopt;
        }
        return QVariant(value.toString());
    }
    if (isNumberGroup(group)) {
        // Integers are taken as they are, including 0. Anything else goes through its text: " 7 "
        // gives 7, while "7.5", an empty text or a number beyond 64 bits is refused.
        if (value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int)
            return QVariant(value.toLongLong());
        const QString text = value.toString().trimmed();
        bool ok = false;
        const qint64 n = text.toLongLong(&ok);
        if (!ok) {
            *error = QStringLiteral("\"%1\" is not a whole number").arg(text);
            return std::nullopt;
        }
        return QVariant(n);
    }
    if (group == QLatin1String("date")) {
        // The day is taken as local midnight and stored in UTC: in a zone two hours ahead, 10 May
        // becomes 9 May 22:00 UTC. choiceValueFor() has to undo exactly this, or stored dates
        // shift by a day.
        const QDate day = value.toDate();
        if (!day.isValid()) {
            *error = QStringLiteral("no date");
            return std::nullopt;
        }
        // Midnight of that day where the rules run, as the truncated dates of the messages are.
        return QVariant(QDateTime(day, QTime(0, 0), defaultTimeZone()).toUTC());
    }
    *error = QStringLiteral("the kind of value \"%1\" is unknown").arg(group);
    return std::nullopt;
}

// The inverse of literalFor(). A date group whose literal is not a date-time gets an invalid
// value, which literalFor() then refuses, so read() drops that candidate.
QVariant choiceValueFor(const QString &group, const QVariant &literal)
{
    if (group == QLatin1String("date"))
        return literal.typeId() == QMetaType::QDateTime ? QVariant(calendarDate(literal.toDateTime()).date()) : QVariant();
    if (isNumberGroup(group))
        return QVariant(literal.toLongLong());
    return QVariant(literal.toString());
}

// A LIKE pattern "*text*" whose middle has only escaped wildcards: the text it was made from.
std::optional<QString> containedText(const QString &pattern)
{
    // The length test keeps a lone `*` from counting as both its first and last star; `**` passes
    // and gives an empty text.
    if (pattern.size() < 2 || !pattern.startsWith(u'*') || !pattern.endsWith(u'*'))
        return std::nullopt;
    const QString middle = pattern.mid(1, pattern.size() - 2);
    QString text;
    for (qsizetype i = 0; i < middle.size(); ++i) {
        const QChar c = middle.at(i);
        if (c == u'\\') {
            // A middle that ends in a lone backslash means the closing star was escaped, as in
            // `*ab\*`, so the pattern is not open at its end.
            if (i + 1 >= middle.size())
                return std::nullopt;
            // Stepping over the escaped character here keeps the `*` of `\*` from being taken for
            // a wildcard on the next turn.
            text += middle.at(++i);
        } else if (c == u'*' || c == u'?') {
            return std::nullopt; // a real wildcard: not a plain "contains"
        } else {
            text += c;
        }
    }
    // Escaping the text again must give the same middle; a pattern spelt differently from what
    // make() writes is refused.
    if (Predicate::escapedForLike(text) != middle)
        return std::nullopt;
    return text;
}

} // namespace

QList<OperatorDefinition> ConditionCodec::operatorsOf(int filter) const
{
    // A bad index and a group without operators both give an empty list, which make() reports as
    // an error and read() treats as no candidates.
    if (filter < 0 || filter >= m_defs.predicates.size())
        return {};
    return m_defs.operators.value(m_defs.predicates.at(filter).groupName);
}

std::optional<Predicate> ConditionCodec::build(const ConditionChoice &choice, QString *error) const
{
    // An empty text or number would make a condition that every message meets ("contains nothing",
    // "older than 0 days"): with Move or Delete that files or deletes all new mail.
    if (choice.filter >= 0 && choice.filter < m_defs.predicates.size()) {
        const FilterDefinition &def = m_defs.predicates.at(choice.filter);
        const bool typed = isTextGroup(def.groupName) || isNumberGroup(def.groupName);
        // Text of spaces alone counts as blank here, although literalFor() would keep it.
        // Separators and bad indexes fall through so that make() gives their reason.
        if (!def.isSeparator() && !def.isFixed() && typed && choice.value.typeId() != QMetaType::LongLong &&
            choice.value.typeId() != QMetaType::Int && choice.value.toString().trimmed().isEmpty()) {
            if (error)
                *error = QStringLiteral("no value is given");
            return std::nullopt;
        }
    }
    return make(choice, error);
}

std::optional<Predicate> ConditionCodec::make(const ConditionChoice &choice, QString *error) const
{
    // literalFor() writes its reason without checking the pointer, so it gets this local string;
    // the caller's `error` may be null.
    QString why;
    auto fail = [&](const QString &reason) -> std::optional<Predicate> {
        if (error)
            *error = reason;
        return std::nullopt;
    };
    if (choice.filter < 0 || choice.filter >= m_defs.predicates.size())
        return fail(QStringLiteral("no condition is chosen"));
    const FilterDefinition &def = m_defs.predicates.at(choice.filter);
    if (def.isSeparator())
        return fail(QStringLiteral("no condition is chosen"));
    if (def.isFixed()) {
        PredicateError perror;
        if (auto p = Predicate::parse(def.key, &perror))
            return p;
        return fail(QStringLiteral("the condition \"%1\" does not parse: %2").arg(def.key, perror.message));
    }
    const QList<OperatorDefinition> ops = operatorsOf(choice.filter);
    if (ops.isEmpty())
        return fail(QStringLiteral("\"%1\" has no comparisons").arg(def.description));
    // An operator index out of range is clamped, not refused: with three operators, 7 picks index
    // 2 and -1 picks index 0. The list must be non-empty, as checked above.
    const OperatorDefinition &opDef = ops.value(qBound(0, choice.op, int(ops.size()) - 1));
    const auto comparison = comparisonOf(opDef.comparison);
    const auto modifier = modifierOf(def.aggregate);
    if (!comparison || !modifier)
        return fail(QStringLiteral("\"%1\" has a comparison that does not parse").arg(def.description));
    auto literal = literalFor(def.groupName, choice.value, &why);
    if (!literal)
        return fail(why);
    Comparison c = *comparison;
    if (*modifier != Predicate::Modifier::Direct && c.op == Predicate::Operator::Contains) {
        // An element of a collection contains the text: a pattern that matches it literally.
        c.op = Predicate::Operator::Like;
        // The text `a*b` becomes the pattern `*a\*b*`. The comparison's options stay as they were,
        // and containedText() reverses this step in read().
        literal = QVariant(u'*' + Predicate::escapedForLike(literal->toString()) + u'*');
    }
    const Predicate p = Predicate::compare(def.key, c.op, *literal, c.options, *modifier);
    // The negation wraps the whole comparison, modifier included: a negated ANY holds when no
    // element matches.
    return opDef.negated ? Predicate::notPredicate(p) : p;
}

ConditionChoice ConditionCodec::read(const Predicate &predicate) const
{
    return read(predicate, -1);
}

// The first match in definition order wins, by filter and then by operator, so the order of the
// definitions decides between filters that could show the same condition.
ConditionChoice ConditionCodec::read(const Predicate &predicate, int onlyFilter) const
{
    const QString canonical = predicate.format();
    // Fixed conditions first: they are whole predicates.
    for (int i = 0; i < m_defs.predicates.size(); ++i) {
        const FilterDefinition &def = m_defs.predicates.at(i);
        if ((onlyFilter >= 0 && i != onlyFilter) || def.isSeparator() || !def.isFixed())
            continue;
        const auto p = Predicate::parse(def.key);
        if (p && p->format() == canonical)
            return ConditionChoice{i, 0, {}};
    }
    // One outer NOT is taken off, to be matched against the operator's `negated` flag. This comes
    // after the fixed filters, which are compared with the NOT still in place; a second NOT
    // underneath ends in no match.
    bool negated = false;
    Predicate p = predicate;
    if (p.kind() == Predicate::Kind::Not && !p.subpredicates().isEmpty()) {
        negated = true;
        p = p.subpredicates().first();
    }
    if (p.kind() != Predicate::Kind::Comparison)
        return {};
    QString key;
    QVariant literal;
    QString wantedText = canonical;
    Predicate::Operator op = p.comparisonOperator();
    if (p.left().type == PredicateExpression::Type::KeyPath && p.right().type == PredicateExpression::Type::Constant) {
        key = p.left().value.toString();
        literal = p.right().value;
    } else if (op == Predicate::Operator::In && p.left().type == PredicateExpression::Type::Constant &&
               p.right().type == PredicateExpression::Type::KeyPath) {
        // "value IN[cd] key" is the same test as "key CONTAINS[cd] value".
        key = p.right().value.toString();
        literal = p.left().value;
        op = Predicate::Operator::Contains;
        const Predicate same = Predicate::compare(key, op, literal, p.options(), p.modifier());
        // make() can only produce the CONTAINS form, so the text to match is rebuilt in that form,
        // with the NOT put back; the original IN text would not match.
        wantedText = (negated ? Predicate::notPredicate(same) : same).format();
    } else {
        return {};
    }
    for (int i = 0; i < m_defs.predicates.size(); ++i) {
        const FilterDefinition &def = m_defs.predicates.at(i);
        if ((onlyFilter >= 0 && i != onlyFilter) || def.isSeparator() || def.isFixed() || def.key != key ||
            modifierOf(def.aggregate) != p.modifier())
            continue;
        Predicate::Operator wanted = op;
        QVariant value = literal;
        // Undoes the LIKE of make(): `*a\*b*` is looked up as Contains with the value `a*b`. A
        // pattern with real wildcards stays a LIKE with its raw text.
        if (p.modifier() != Predicate::Modifier::Direct && op == Predicate::Operator::Like) {
            if (const auto text = containedText(literal.toString())) {
                wanted = Predicate::Operator::Contains;
                value = *text;
            }
        }
        const QList<OperatorDefinition> ops = operatorsOf(i);
        for (int o = 0; o < ops.size(); ++o) {
            const auto c = comparisonOf(ops.at(o).comparison);
            if (!c || c->op != wanted || c->options != p.options() || ops.at(o).negated != negated)
                continue;
            ConditionChoice choice{i, o, choiceValueFor(def.groupName, value)};
            // A value the control cannot show rejects this candidate only; later operators and
            // filters still get their turn.
            if (!controlShows(def.groupName, choice.value))
                continue;
            // Only a choice that gives the same condition back describes it.
            const auto again = make(choice);
            if (again && again->format() == wantedText)
                return choice;
        }
    }
    return {};
}

ConditionChoice ConditionCodec::initialChoice(int filter) const
{
    if (filter < 0 || filter >= m_defs.predicates.size())
        return {};
    const FilterDefinition &def = m_defs.predicates.at(filter);
    if (def.isFixed())
        return ConditionChoice{filter, 0, {}};
    // The default text holds operator and value together: aggregate `ANY`, key `k` and default
    // `CONTAINS "a"` give `ANY k CONTAINS "a"`, which read() splits into operator index and value.
    const QString text = (def.aggregate.isEmpty() ? QString() : def.aggregate + u' ') + def.key + u' ' + def.defaultText;
    if (const auto p = Predicate::parse(text)) {
        // Read as this filter, even where an earlier one would show the same condition.
        ConditionChoice choice = read(*p, filter);
        if (choice.filter == filter) {
            if (def.groupName == QLatin1String("date"))
                choice.value = currentDate().date(); // a new date condition starts at today
            return choice;
        }
    }
    // Reached when the default does not parse or no operator of this filter matches it. The first
    // operator is taken, and without a value build() refuses typed and tag conditions until one is
    // entered.
    return ConditionChoice{filter, 0, def.groupName == QLatin1String("date") ? QVariant(currentDate().date()) : QVariant()};
}

} // namespace tbv::views
