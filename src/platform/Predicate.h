#pragma once
// Conditions over objects that answer values by key path: the text form used by rules, searches and
// smart folders, its parser, its canonical printer and its evaluator.
//
//   subject CONTAINS[cd] "invoice" AND NOT (isSeen == YES OR ANY recipientsArray LIKE[c] "*@x.org")
//
// Outside text (a typed word, a name from the address book) enters a predicate only as a literal:
// through the `%@` placeholders of parse() or the builders, never by pasting it into the text.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QVariant>

#include <memory>
#include <optional>

namespace tbv {

// What a predicate is evaluated on. `known` is set false for a key path the object does not answer;
// that makes the evaluation fail with an error instead of comparing against nothing.
class KeyValueSource {
public:
    virtual ~KeyValueSource() = default;
    virtual QVariant valueForKeyPath(const QString &keyPath, bool *known) const = 0;
};

// A dictionary as a source: dotted paths walk nested dictionaries; a missing key is unknown.
class VariantMapSource : public KeyValueSource {
public:
    explicit VariantMapSource(QVariantMap map) : m_map(std::move(map)) {}
    QVariant valueForKeyPath(const QString &keyPath, bool *known) const override;

private:
    QVariantMap m_map;
};

// One side of a comparison. Constants are null (invalid QVariant), bool, qint64, double, QString,
// QDateTime (UTC) or, as an aggregate, a list of expressions.
struct PredicateExpression {
    enum class Type { Constant, KeyPath, Self, Aggregate };
    Type type = Type::Constant;
    QVariant value;                        // the constant, or the key path text
    QList<PredicateExpression> elements;   // aggregate members

    static PredicateExpression constant(const QVariant &value);
    static PredicateExpression keyPath(const QString &path);
    static PredicateExpression self();
    bool operator==(const PredicateExpression &other) const;
};

struct PredicateError {
    int position = 0; // character offset into the text
    QString message;
};

class Predicate {
public:
    enum class Kind { True, False, Comparison, And, Or, Not };
    enum class Operator { Equal, NotEqual, Less, LessOrEqual, Greater, GreaterOrEqual, Contains, BeginsWith,
                          EndsWith, Like, Matches, In };
    enum class Modifier { Direct, Any, All, None };
    enum Option { NoOptions = 0, CaseInsensitive = 1, DiacriticInsensitive = 2 };

    // The constant TRUEPREDICATE.
    Predicate();

    // Parses text; each `%@` takes the next argument as a literal, each `%K` the next argument as a
    // key path. On failure, nothing, with the position and reason in error.
    static std::optional<Predicate> parse(const QString &text, PredicateError *error = nullptr,
                                          const QVariantList &arguments = {});

    static Predicate truePredicate();
    static Predicate falsePredicate();
    static Predicate comparison(const PredicateExpression &left, Operator op, const PredicateExpression &right,
                                int options = NoOptions, Modifier modifier = Modifier::Direct);
    // key OP "literal" for the common case.
    static Predicate compare(const QString &keyPath, Operator op, const QVariant &literal, int options = NoOptions,
                             Modifier modifier = Modifier::Direct);
    static Predicate andPredicate(const QList<Predicate> &subpredicates);
    static Predicate orPredicate(const QList<Predicate> &subpredicates);
    static Predicate notPredicate(const Predicate &subpredicate);

    // A LIKE pattern that matches `text` literally (* ? and backslash escaped).
    static QString escapedForLike(const QString &text);

    // The canonical text: parse(format()) gives an equal predicate.
    QString format() const;

    struct Result {
        bool value = false;
        QString error; // not empty: the evaluation failed (unknown key path, bad pattern, ...)
        bool ok() const { return error.isEmpty(); }
    };
    // Never throws: an unknown key path or a refused pattern is returned as the error.
    Result evaluate(const KeyValueSource &object) const;

    Kind kind() const;
    Operator comparisonOperator() const;
    Modifier modifier() const;
    int options() const;
    const PredicateExpression &left() const;
    const PredicateExpression &right() const;
    QList<Predicate> subpredicates() const;

    bool operator==(const Predicate &other) const;
    bool operator!=(const Predicate &other) const { return !(*this == other); }

    struct Node;

private:
    explicit Predicate(std::shared_ptr<const Node> node) : m_node(std::move(node)) {}
    std::shared_ptr<const Node> m_node;
};

// Case and diacritics folding as the [c] and [d] options do it ("Résumé" -> "resume" with both).
QString foldForComparison(const QString &text, int options);

} // namespace tbv
