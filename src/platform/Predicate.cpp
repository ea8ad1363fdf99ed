/*
 * Parses a textual filter condition into a tree of nodes, prints such a tree back as text and
 * evaluates it against an object's values. Parser is a recursive-descent reader that builds its
 * result through the same static factories that callers use in code. format() walks the tree the
 * other way, and its quoting, key escaping and parentheses have to match what Parser reads.
 * evaluate() fetches operands from a KeyValueSource by key path and leaves each single comparison
 * to compareOne. Errors travel upward as values: a PredicateError from parsing, an error string in
 * Result from evaluation.
 */
#include "platform/Predicate.h"

#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace tbv {

// ---------------------------------------------------------------------------------------------
// Nodes

struct Predicate::Node {
    // The defaults make a fresh node the always-true condition, which Predicate() and
    // truePredicate() rely on.
    Kind kind = Kind::True;
    Operator op = Operator::Equal;
    Modifier modifier = Modifier::Direct;
    int options = NoOptions;
    // The two operands are filled in for comparisons only; NOT, AND and OR use children instead,
    // and NOT reads just the first child.
    PredicateExpression left;
    PredicateExpression right;
    QList<Predicate> children;
};

namespace {

// Dates in the text are seconds from the start of 2001 (UTC), as the date controls write them.
const QDateTime &referenceDate()
{
    // Fixed to UTC because the parser adds milliseconds to it and format() measures from it; a
    // local zone here would shift the instant that a given text stands for.
    static const QDateTime date(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
    return date;
}

// Bool counts as a number, so YES equals 1 when values are compared. Code that has to tell the two
// apart tests for Bool itself, as normalisedConstant and parseCast do.
bool isNumberType(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Double:
    case QMetaType::Float:
        return true;
    default:
        return false;
    }
}

// Separates the values that are compared as 64-bit integers from those compared as doubles. Above
// 2^53 this matters: 9007199254740993 and 9007199254740992 differ as integers but are the same
// double.
bool isIntegerType(const QVariant &v)
{
    return isNumberType(v) && v.typeId() != QMetaType::Double && v.typeId() != QMetaType::Float;
}

bool isStringType(const QVariant &v)
{
    return v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray;
}

bool isListType(const QVariant &v)
{
    return v.typeId() == QMetaType::QVariantList || v.typeId() == QMetaType::QStringList;
}

// Constants are kept in one type per kind so that equal texts give equal predicates.
QVariant normalisedConstant(const QVariant &v)
{
    // An invalid variant and a null pointer both become the invalid QVariant, the one form of nil
    // that format() and operator== test for.
    if (!v.isValid() || v.typeId() == QMetaType::Nullptr)
        return {};
    // Has to come before the integer test, which accepts Bool too: otherwise YES would turn into 1
    // and be printed as a number.
    if (v.typeId() == QMetaType::Bool)
        return v;
    // An int 5 passed as an argument and a 5 written in the text both end up as a 64-bit integer.
    // PredicateExpression::operator== compares type ids, so the two would differ without this.
    if (isIntegerType(v))
        return QVariant(v.toLongLong());
    if (isNumberType(v))
        return QVariant(v.toDouble());
    // Times are held in UTC whatever zone they came in, and a bare date below becomes midnight UTC
    // of that day.
    if (v.typeId() == QMetaType::QDateTime)
        return QVariant(v.toDateTime().toUTC());
    if (v.typeId() == QMetaType::QDate)
        return QVariant(v.toDate().startOfDay(QTimeZone::utc()));
    return QVariant(v.toString());
}

// One list serves both directions: parseWordExpression refuses these words as the start of a key,
// and formatKeyPath puts # before them. A new keyword has to be added here, or a key of the same
// name would print as text that reads back differently.
const QStringList &reservedWords()
{
    static const QStringList words = {
        QStringLiteral("AND"),        QStringLiteral("OR"),       QStringLiteral("NOT"),
        QStringLiteral("ANY"),        QStringLiteral("SOME"),     QStringLiteral("ALL"),
        QStringLiteral("NONE"),       QStringLiteral("IN"),       QStringLiteral("LIKE"),
        QStringLiteral("MATCHES"),    QStringLiteral("CONTAINS"), QStringLiteral("BEGINSWITH"),
        QStringLiteral("ENDSWITH"),   QStringLiteral("BETWEEN"),  QStringLiteral("TRUEPREDICATE"),
        QStringLiteral("FALSEPREDICATE"), QStringLiteral("TRUE"), QStringLiteral("FALSE"),
        QStringLiteral("YES"),        QStringLiteral("NO"),       QStringLiteral("NULL"),
        QStringLiteral("NIL"),        QStringLiteral("SELF"),     QStringLiteral("CAST"),
    };
    return words;
}

bool isReserved(const QString &word)
{
    return reservedWords().contains(word, Qt::CaseInsensitive);
}

bool isIdentifierStart(QChar c)
{
    return c.isLetter() || c == u'_';
}

bool isIdentifierPart(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Writes a string literal that parseString reads back unchanged. The quote and the backslash are
// escaped because they would otherwise end the literal or swallow the next character.
QString quoted(const QString &s)
{
    QString out;
    out.reserve(s.size() + 2);
    out += u'"';
    for (QChar c : s) {
        switch (c.unicode()) {
        case '"': out += QLatin1String("\\\""); break;
        case '\\': out += QLatin1String("\\\\"); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    out += u'"';
    return out;
}

// Keeps a double recognisable as one: 3.0 comes out of QString::number as "3", which the parser
// would read as an integer, so ".0" is added. Text with a point or an exponent, such as 1e+20, is
// already read as a double.
QString formatDouble(double d)
{
    QString s = QString::number(d, 'g', QLocale::FloatingPointShortest);
    if (!s.contains(u'.') && !s.contains(u'e'))
        s += QLatin1String(".0");
    return s;
}

// Marks the parts of a path that are keywords, so "message.in" becomes "message.#in". The parser
// skips the # again, and the stored path never contains it.
QString formatKeyPath(const QString &path)
{
    QStringList parts = path.split(u'.');
    for (QString &p : parts)
        if (isReserved(p))
            p.prepend(u'#');
    return parts.join(u'.');
}

// Prints one operand in the form parseExpression accepts. Constants are expected in the few types
// normalisedConstant leaves behind; whatever is not one of the listed types is written as a quoted
// string.
QString formatExpression(const PredicateExpression &e)
{
    switch (e.type) {
    case PredicateExpression::Type::Self:
        return QStringLiteral("SELF");
    case PredicateExpression::Type::KeyPath:
        return formatKeyPath(e.value.toString());
    case PredicateExpression::Type::Aggregate: {
        QStringList parts;
        for (const auto &element : e.elements)
            parts << formatExpression(element);
        return u'{' + parts.join(QLatin1String(", ")) + u'}';
    }
    case PredicateExpression::Type::Constant:
        break;
    }
    const QVariant &v = e.value;
    if (!v.isValid())
        return QStringLiteral("nil");
    switch (v.typeId()) {
    case QMetaType::Bool:
        return v.toBool() ? QStringLiteral("YES") : QStringLiteral("NO");
    case QMetaType::LongLong:
        return QString::number(v.toLongLong());
    case QMetaType::Double:
        return formatDouble(v.toDouble());
    case QMetaType::QDateTime: {
        // Milliseconds become seconds with six decimals, so 1500 ms after the reference date
        // prints as CAST(1.500000, "NSDate"). parseCast rounds back to whole milliseconds, which
        // absorbs the error of the division.
        const double seconds = double(referenceDate().msecsTo(v.toDateTime())) / 1000.0;
        return QStringLiteral("CAST(%1, \"NSDate\")").arg(QString::number(seconds, 'f', 6));
    }
    default:
        return quoted(v.toString());
    }
}

// Gives the one spelling used for output. The parser also takes variants such as <> and =<, which
// therefore print as != and <=.
const char *operatorText(Predicate::Operator op)
{
    switch (op) {
    case Predicate::Operator::Equal: return "==";
    case Predicate::Operator::NotEqual: return "!=";
    case Predicate::Operator::Less: return "<";
    case Predicate::Operator::LessOrEqual: return "<=";
    case Predicate::Operator::Greater: return ">";
    case Predicate::Operator::GreaterOrEqual: return ">=";
    case Predicate::Operator::Contains: return "CONTAINS";
    case Predicate::Operator::BeginsWith: return "BEGINSWITH";
    case Predicate::Operator::EndsWith: return "ENDSWITH";
    case Predicate::Operator::Like: return "LIKE";
    case Predicate::Operator::Matches: return "MATCHES";
    case Predicate::Operator::In: return "IN";
    }
    return "==";
}

// ---------------------------------------------------------------------------------------------
// Parser

class Parser {
public:
    Parser(const QString &text, const QVariantList &arguments) : m_text(text), m_arguments(arguments) {}

    // Reads one whole condition and insists that nothing but white space follows it. On failure it
    // returns nothing and fills *error if the caller passed one; on success *error is left as it
    // was.
    std::optional<Predicate> run(PredicateError *error)
    {
        std::optional<Predicate> p = parseOr(0);
        if (p && !m_failed) {
            skipSpace();
            if (m_pos < m_text.size())
                fail(QStringLiteral("unexpected text"));
        }
        if (m_failed) {
            if (error)
                *error = m_error;
            return std::nullopt;
        }
        return p;
    }

private:
    // Bounds the recursion, and so the stack, that a text can ask for. Parentheses, NOT, nested
    // braces and CAST each add one level, while a long chain of AND or OR is read in a loop and
    // adds none.
    static constexpr int kMaxDepth = 200;

    // Only the first failure is recorded, since it lies closest to the cause; callers further up
    // may fail again while they unwind. Without a position the current reading position is
    // reported.
    void fail(const QString &message, int position = -1)
    {
        if (m_failed)
            return;
        m_failed = true;
        m_error.position = position < 0 ? int(m_pos) : position;
        m_error.message = message;
    }

    void skipSpace()
    {
        while (m_pos < m_text.size() && m_text.at(m_pos).isSpace())
            ++m_pos;
    }

    bool atEnd()
    {
        skipSpace();
        return m_pos >= m_text.size();
    }

    // Past the end this gives a null QChar, so callers can look one or two characters ahead
    // without checking the length.
    QChar peek(qsizetype ahead = 0) const
    {
        return m_pos + ahead < m_text.size() ? m_text.at(m_pos + ahead) : QChar();
    }

    // A bare word at the current position (not consumed).
    QString peekWord()
    {
        // Takes the whole identifier, never a prefix of it. That is why takeWord("IN") does not
        // match the start of "INDEX".
        skipSpace();
        qsizetype end = m_pos;
        if (end < m_text.size() && isIdentifierStart(m_text.at(end))) {
            while (end < m_text.size() && isIdentifierPart(m_text.at(end)))
                ++end;
        }
        return m_text.mid(m_pos, end - m_pos);
    }

    bool takeWord(const char *word)
    {
        const QString w = peekWord();
        if (w.compare(QLatin1String(word), Qt::CaseInsensitive) != 0)
            return false;
        m_pos += w.size();
        return true;
    }

    // Unlike takeWord this matches a plain prefix, so whoever tries several symbols must try the
    // longer ones first.
    bool takeSymbol(const char *symbol)
    {
        skipSpace();
        const QLatin1String s(symbol);
        if (!QStringView(m_text).mid(m_pos).startsWith(s))
            return false;
        m_pos += s.size();
        return true;
    }

    // Lowest precedence: each operand is a full AND chain, so "a == 1 OR b == 2 AND c == 3"
    // becomes OR of a == 1 and the pair b, c. A chain gives one node with all its operands side by
    // side, and a single operand is returned bare, without an OR node around it.
    std::optional<Predicate> parseOr(int depth)
    {
        auto first = parseAnd(depth);
        if (!first)
            return std::nullopt;
        QList<Predicate> parts{*first};
        while (takeWord("OR") || takeSymbol("||")) {
            auto next = parseAnd(depth);
            if (!next)
                return std::nullopt;
            parts << *next;
        }
        return parts.size() == 1 ? parts.first() : Predicate::orPredicate(parts);
    }

    // Same scheme as parseOr one level tighter, with parseNot supplying the operands.
    std::optional<Predicate> parseAnd(int depth)
    {
        auto first = parseNot(depth);
        if (!first)
            return std::nullopt;
        QList<Predicate> parts{*first};
        while (takeWord("AND") || takeSymbol("&&")) {
            auto next = parseNot(depth);
            if (!next)
                return std::nullopt;
            parts << *next;
        }
        return parts.size() == 1 ? parts.first() : Predicate::andPredicate(parts);
    }

    // NOT binds tighter than AND: "NOT a == 1 AND b == 2" negates only the first comparison. The
    // depth check stands here because every nested condition, whether in parentheses or behind
    // another NOT, comes through this method.
    std::optional<Predicate> parseNot(int depth)
    {
        if (depth > kMaxDepth) {
            fail(QStringLiteral("nested too deeply"));
            return std::nullopt;
        }
        skipSpace();
        // An exclamation mark followed by = is left alone, because it belongs to the operator !=
        // and not to a negation.
        if (takeWord("NOT") || (peek() == u'!' && peek(1) != u'=' && takeSymbol("!"))) {
            auto sub = parseNot(depth + 1);
            if (!sub)
                return std::nullopt;
            return Predicate::notPredicate(*sub);
        }
        return parsePrimary(depth);
    }

    std::optional<Predicate> parsePrimary(int depth)
    {
        skipSpace();
        if (m_pos >= m_text.size()) {
            fail(QStringLiteral("a condition is missing"));
            return std::nullopt;
        }
        if (peek() == u'(') {
            // A parenthesis opens either a condition or, as in "(a) == 1", never an expression here:
            // expressions in parentheses are not part of the language.
            ++m_pos;
            // Starts again at the lowest precedence, so that parentheses can hold any condition,
            // and goes one level deeper.
            auto inner = parseOr(depth + 1);
            if (!inner)
                return std::nullopt;
            if (!takeSymbol(")")) {
                fail(QStringLiteral("\")\" expected"));
                return std::nullopt;
            }
            return inner;
        }
        if (takeWord("TRUEPREDICATE"))
            return Predicate::truePredicate();
        if (takeWord("FALSEPREDICATE"))
            return Predicate::falsePredicate();
        return parseComparison(depth);
    }

    // Reads an optional quantifier, a value, an operator with optional flags and a second value,
    // in that order. Both values are mandatory; a key standing alone is refused because no
    // operator follows it.
    std::optional<Predicate> parseComparison(int depth)
    {
        Predicate::Modifier modifier = Predicate::Modifier::Direct;
        if (takeWord("ANY") || takeWord("SOME"))
            modifier = Predicate::Modifier::Any;
        else if (takeWord("ALL"))
            modifier = Predicate::Modifier::All;
        else if (takeWord("NONE"))
            modifier = Predicate::Modifier::None;
        auto left = parseExpression(depth);
        if (!left)
            return std::nullopt;
        skipSpace();
        // Remembered after the white space is skipped, so that the error points at the text
        // standing where the operator should be.
        const qsizetype opAt = m_pos;
        std::optional<Predicate::Operator> op = parseOperator();
        if (!op) {
            fail(QStringLiteral("an operator is expected"), int(opAt));
            return std::nullopt;
        }
        int options = Predicate::NoOptions;
        // No white space is skipped before the bracket: LIKE[cd] is read as an operator with two
        // flags, while in "LIKE [cd]" the bracket is taken for the start of a value and refused.
        // The letters may come in either case and order, and repeats do no harm.
        if (peek() == u'[') {
            const qsizetype at = m_pos;
            ++m_pos;
            while (m_pos < m_text.size() && m_text.at(m_pos) != u']') {
                const QChar c = m_text.at(m_pos).toLower();
                if (c == u'c')
                    options |= Predicate::CaseInsensitive;
                else if (c == u'd')
                    options |= Predicate::DiacriticInsensitive;
                else {
                    fail(QStringLiteral("unknown option"));
                    return std::nullopt;
                }
                ++m_pos;
            }
            if (m_pos >= m_text.size()) {
                fail(QStringLiteral("\"]\" expected"), int(at));
                return std::nullopt;
            }
            ++m_pos;
        }
        auto right = parseExpression(depth);
        if (!right)
            return std::nullopt;
        return Predicate::comparison(*left, *op, *right, options, modifier);
    }

    std::optional<Predicate::Operator> parseOperator()
    {
        using Op = Predicate::Operator;
        struct Symbol {
            const char *text;
            Op op;
        };
        // Order matters, because takeSymbol matches prefixes. If < stood before <=, the text "<=
        // 5" would be read as < and leave "= 5" behind as a broken value.
        static const Symbol symbols[] = {
            {"==", Op::Equal}, {"!=", Op::NotEqual}, {"<>", Op::NotEqual}, {"<=", Op::LessOrEqual},
            {"=<", Op::LessOrEqual}, {">=", Op::GreaterOrEqual}, {"=>", Op::GreaterOrEqual},
            {"=", Op::Equal}, {"<", Op::Less}, {">", Op::Greater},
        };
        for (const auto &s : symbols)
            if (takeSymbol(s.text))
                return s.op;
        // Whole words in any letter case, so these need no particular order among themselves.
        static const Symbol words[] = {
            {"CONTAINS", Op::Contains}, {"BEGINSWITH", Op::BeginsWith}, {"ENDSWITH", Op::EndsWith},
            {"LIKE", Op::Like}, {"MATCHES", Op::Matches}, {"IN", Op::In},
        };
        for (const auto &w : words)
            if (takeWord(w.text))
                return w.op;
        return std::nullopt;
    }

    // Turns the next unused argument into a value for %@ or into a key path for %K. Both kinds
    // draw from the same list in the order they appear in the text, so "%K == %@" takes the key
    // first and the value second.
    std::optional<PredicateExpression> takeArgument(bool asKeyPath)
    {
        // The caller has already stepped over the two characters of the placeholder; errors should
        // point at its percent sign.
        const qsizetype at = m_pos - 2;
        if (m_nextArgument >= m_arguments.size()) {
            fail(QStringLiteral("not enough arguments"), int(at));
            return std::nullopt;
        }
        const QVariant value = m_arguments.at(m_nextArgument++);
        if (!asKeyPath)
            return PredicateExpression::constant(value);
        const QString path = value.toString();
        // A key handed in must have the shape of dotted ASCII identifiers. Keywords are allowed
        // here without #, since the path goes straight into the expression and is not parsed
        // again.
        static const QRegularExpression valid(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*(\\.[A-Za-z_][A-Za-z0-9_]*)*$"));
        if (!valid.match(path).hasMatch()) {
            fail(QStringLiteral("not a key path: %1").arg(path), int(at));
            return std::nullopt;
        }
        return PredicateExpression::keyPath(path);
    }

    // Chooses the kind of value by its first character, without backtracking. The depth is passed
    // on because braces and CAST can hold further values.
    std::optional<PredicateExpression> parseExpression(int depth)
    {
        skipSpace();
        if (m_pos >= m_text.size()) {
            fail(QStringLiteral("a value is missing"));
            return std::nullopt;
        }
        const QChar c = peek();
        if (c == u'"' || c == u'\'')
            return parseString();
        if (c == u'%') {
            if (peek(1) == u'@' || peek(1) == u'K') {
                const bool keyPath = peek(1) == u'K';
                m_pos += 2;
                return takeArgument(keyPath);
            }
            fail(QStringLiteral("unknown placeholder"));
            return std::nullopt;
        }
        // A sign or a point starts a number only when a digit follows, so -5, .5 and -.5 are
        // numbers while a lone minus falls through to the error at the end.
        if (c.isDigit() || ((c == u'-' || c == u'+' || c == u'.') && peek(1).isDigit()) ||
            (c == u'-' && peek(1) == u'.' && peek(2).isDigit()))
            return parseNumber();
        if (c == u'{')
            return parseAggregate(depth);
        if (c == u'#' || isIdentifierStart(c))
            return parseWordExpression(depth);
        fail(QStringLiteral("a value is expected"));
        return std::nullopt;
    }

    // Reads up to the same kind of quote that opened the literal, so "it's" needs no escape. The
    // closing quote is consumed; if it is never found, the error points at the opening one.
    std::optional<PredicateExpression> parseString()
    {
        const qsizetype start = m_pos;
        const QChar quote = m_text.at(m_pos++);
        QString out;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos++);
            if (c == quote)
                return PredicateExpression::constant(out);
            if (c != u'\\') {
                out += c;
                continue;
            }
            if (m_pos >= m_text.size())
                break;
            const QChar e = m_text.at(m_pos++);
            switch (e.unicode()) {
            case 'n': out += u'\n'; break;
            case 'r': out += u'\r'; break;
            case 't': out += u'\t'; break;
            case '0': out += QChar(0); break;
            case 'u': {
                bool ok = false;
                const uint code = m_text.mid(m_pos, 4).toUInt(&ok, 16);
                // Near the end of the text mid() returns fewer than four characters, which could
                // still convert as hex; the length test refuses such a short escape.
                if (!ok || m_text.mid(m_pos, 4).size() != 4) {
                    fail(QStringLiteral("bad \\u escape"), int(m_pos - 2));
                    return std::nullopt;
                }
                out += QChar(char16_t(code));
                m_pos += 4;
                break;
            }
            default:
                out += e; // \" \' \\ and anything else stand for themselves
            }
        }
        fail(QStringLiteral("unterminated string"), int(start));
        return std::nullopt;
    }

    // Reads a decimal number and keeps integers apart from doubles: 3 gives a 64-bit integer, 3.0
    // and 3e0 give doubles.
    std::optional<PredicateExpression> parseNumber()
    {
        const qsizetype start = m_pos;
        if (peek() == u'-' || peek() == u'+')
            ++m_pos;
        bool isDouble = false;
        while (m_pos < m_text.size()) {
            const QChar c = m_text.at(m_pos);
            if (c.isDigit()) {
                ++m_pos;
            } else if (c == u'.' && !isDouble) {
                isDouble = true;
                ++m_pos;
            } else if ((c == u'e' || c == u'E') &&
                       (peek(1).isDigit() || ((peek(1) == u'-' || peek(1) == u'+') && peek(2).isDigit()))) {
                // The condition has already seen a digit after the e, so two characters can be
                // passed at once: e and 5 in "1e5", e and the minus in "2e-3". An e without digits
                // behind it is not part of the number, and "12em" stops after 12.
                isDouble = true;
                m_pos += 2;
                while (m_pos < m_text.size() && m_text.at(m_pos).isDigit())
                    ++m_pos;
                break;
            } else {
                break;
            }
        }
        const QString text = m_text.mid(start, m_pos - start);
        bool ok = false;
        // An integer too large for 64 bits is not an error; it falls through and is read as a
        // double, as 9223372036854775808 is.
        if (!isDouble) {
            const qint64 v = text.toLongLong(&ok);
            if (ok)
                return PredicateExpression::constant(QVariant(v));
        }
        const double d = text.toDouble(&ok);
        if (!ok || !std::isfinite(d)) {
            fail(QStringLiteral("bad number"), int(start));
            return std::nullopt;
        }
        return PredicateExpression::constant(QVariant(d));
    }

    // Reads a list in braces, whose elements may be any values, keys and further lists included.
    // An empty list {} is accepted, but a trailing comma is not, because a value must follow each
    // comma.
    std::optional<PredicateExpression> parseAggregate(int depth)
    {
        if (depth > kMaxDepth) {
            fail(QStringLiteral("nested too deeply"));
            return std::nullopt;
        }
        ++m_pos; // {
        PredicateExpression aggregate;
        aggregate.type = PredicateExpression::Type::Aggregate;
        if (takeSymbol("}"))
            return aggregate;
        for (;;) {
            auto element = parseExpression(depth + 1);
            if (!element)
                return std::nullopt;
            aggregate.elements << *element;
            if (takeSymbol("}"))
                return aggregate;
            if (!takeSymbol(",")) {
                fail(QStringLiteral("\",\" or \"}\" expected"));
                return std::nullopt;
            }
        }
    }

    // Tells literals such as YES, nil and SELF from key paths. A leading # skips this whole step,
    // which is how a key named like a keyword can be written.
    std::optional<PredicateExpression> parseWordExpression(int depth)
    {
        const qsizetype start = m_pos;
        if (peek() != u'#') {
            const QString word = peekWord();
            const QString upper = word.toUpper();
            if (upper == QLatin1String("TRUE") || upper == QLatin1String("YES")) {
                m_pos += word.size();
                return PredicateExpression::constant(true);
            }
            if (upper == QLatin1String("FALSE") || upper == QLatin1String("NO")) {
                m_pos += word.size();
                return PredicateExpression::constant(false);
            }
            if (upper == QLatin1String("NULL") || upper == QLatin1String("NIL")) {
                m_pos += word.size();
                return PredicateExpression::constant(QVariant());
            }
            if (upper == QLatin1String("SELF")) {
                m_pos += word.size();
                return PredicateExpression::self();
            }
            if (upper == QLatin1String("CAST"))
                return parseCast(depth);
            // Checked for the first part of a path only; after a point, a keyword is taken as an
            // ordinary key even without #.
            if (isReserved(word)) {
                fail(QStringLiteral("\"%1\" cannot stand here").arg(word));
                return std::nullopt;
            }
        }
        QStringList parts;
        for (;;) {
            // The # is dropped part by part, so "a.#in" is stored as "a.in". White space is not
            // skipped around the points, and a path therefore ends at the first blank.
            if (peek() == u'#')
                ++m_pos;
            const qsizetype at = m_pos;
            while (m_pos < m_text.size() && (at == m_pos ? isIdentifierStart(m_text.at(m_pos))
                                                          : isIdentifierPart(m_text.at(m_pos))))
                ++m_pos;
            if (at == m_pos) {
                fail(QStringLiteral("a key is expected"));
                return std::nullopt;
            }
            parts << m_text.mid(at, m_pos - at);
            if (peek() != u'.')
                break;
            ++m_pos;
        }
        Q_UNUSED(start);
        return PredicateExpression::keyPath(parts.join(u'.'));
    }

    // Reads CAST(number, "NSDate") and folds it into a date constant at once, so no cast is left
    // to do during evaluation.
    std::optional<PredicateExpression> parseCast(int depth)
    {
        const qsizetype start = m_pos;
        if (depth > kMaxDepth) {
            fail(QStringLiteral("nested too deeply"));
            return std::nullopt;
        }
        takeWord("CAST");
        if (!takeSymbol("(")) {
            fail(QStringLiteral("\"(\" expected"));
            return std::nullopt;
        }
        auto value = parseExpression(depth + 1);
        if (!value)
            return std::nullopt;
        if (!takeSymbol(",")) {
            fail(QStringLiteral("\",\" expected"));
            return std::nullopt;
        }
        skipSpace();
        if (peek() != u'"' && peek() != u'\'') {
            fail(QStringLiteral("a type name is expected"));
            return std::nullopt;
        }
        auto type = parseString();
        if (!type)
            return std::nullopt;
        if (!takeSymbol(")")) {
            fail(QStringLiteral("\")\" expected"));
            return std::nullopt;
        }
        // Keys and lists are refused as the first argument since their value is not known while
        // parsing. Bool needs its own test because isNumberType lets it through.
        if (type->value.toString() != QLatin1String("NSDate") || value->type != PredicateExpression::Type::Constant ||
            !isNumberType(value->value) || value->value.typeId() == QMetaType::Bool) {
            fail(QStringLiteral("only a number can be cast, and only to \"NSDate\""), int(start));
            return std::nullopt;
        }
        const double seconds = value->value.toDouble();
        // About 3000 years either side: milliseconds stay exact in a double, so the text round-trips.
        if (std::fabs(seconds) > 1e11) {
            fail(QStringLiteral("date out of range"), int(start));
            return std::nullopt;
        }
        // Works in whole milliseconds: 1.5 becomes 1500 ms, one and a half seconds into 2001 UTC.
        return PredicateExpression::constant(referenceDate().addMSecs(qint64(std::llround(seconds * 1000.0))));
    }

    // Both are references to the caller's objects, so a Parser must not outlive the call that
    // supplied them; Predicate::parse builds and runs it in one go.
    const QString &m_text;
    const QVariantList &m_arguments;
    qsizetype m_pos = 0;
    int m_nextArgument = 0;
    bool m_failed = false;
    PredicateError m_error;
};

// ---------------------------------------------------------------------------------------------
// Evaluation

QString stringOf(const QVariant &v)
{
    return v.typeId() == QMetaType::QByteArray ? QString::fromUtf8(v.toByteArray()) : v.toString();
}

// Gives ANY, ALL and NONE something to iterate over: nil becomes an empty list and a single value
// a list of one.
QVariantList listOf(const QVariant &v)
{
    if (!v.isValid() || v.typeId() == QMetaType::Nullptr)
        return {};
    if (isListType(v))
        return v.toList();
    return {v};
}

// Equality across loosely matching types, never an error. Nil equals only nil, and values of
// unrelated kinds, such as the string "5" and the number 5, are simply unequal.
bool valuesEqual(const QVariant &a, const QVariant &b, int options)
{
    const bool aNull = !a.isValid() || a.typeId() == QMetaType::Nullptr;
    const bool bNull = !b.isValid() || b.typeId() == QMetaType::Nullptr;
    if (aNull || bNull)
        return aNull && bNull;
    if (isStringType(a) && isStringType(b))
        return foldForComparison(stringOf(a), options) == foldForComparison(stringOf(b), options);
    if (isNumberType(a) && isNumberType(b)) {
        // Doubles are used as soon as one side is a double, so 1 equals 1.0 here, although the two
        // constants count as different in PredicateExpression::operator==.
        if (isIntegerType(a) && isIntegerType(b))
            return a.toLongLong() == b.toLongLong();
        return a.toDouble() == b.toDouble();
    }
    if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime)
        return a.toDateTime() == b.toDateTime();
    if (isListType(a) && isListType(b)) {
        const QVariantList la = a.toList(), lb = b.toList();
        // Lists are equal when they have the same length and equal elements in the same order. The
        // options are passed down, so strings inside lists are folded too.
        if (la.size() != lb.size())
            return false;
        for (qsizetype i = 0; i < la.size(); ++i)
            if (!valuesEqual(la.at(i), lb.at(i), options))
                return false;
        return true;
    }
    return false;
}

// <0, 0, >0; nothing when the two cannot be ordered.
std::optional<int> order(const QVariant &a, const QVariant &b, int options)
{
    // Numbers order with numbers, dates with dates and strings with strings; every other pair,
    // including one with nil, has no order.
    if (isNumberType(a) && isNumberType(b)) {
        if (isIntegerType(a) && isIntegerType(b)) {
            const qint64 x = a.toLongLong(), y = b.toLongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        const double x = a.toDouble(), y = b.toDouble();
        // NaN would fail both tests below and come out as equal to everything, so it is reported
        // as unordered instead.
        if (std::isnan(x) || std::isnan(y))
            return std::nullopt;
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime) {
        const QDateTime x = a.toDateTime(), y = b.toDateTime();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    // QString::compare goes by code units and not by the user's locale; only the sign of its
    // result may be relied on.
    if (isStringType(a) && isStringType(b))
        return foldForComparison(stringOf(a), options).compare(foldForComparison(stringOf(b), options));
    return std::nullopt;
}

// * any run, ? one character, backslash takes the next character literally.
bool likeMatch(const QString &text, const QString &pattern)
{
    // The pattern is split into tokens first, so that an escaped \* is a plain literal by the time
    // the matching loop runs and cannot be mistaken for a wildcard. A backslash at the very end
    // stands for itself.
    struct Token {
        enum { Literal, Star, One } kind;
        QChar c;
    };
    QList<Token> tokens;
    tokens.reserve(pattern.size());
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        if (c == u'\\' && i + 1 < pattern.size())
            tokens.append(Token{Token::Literal, pattern.at(++i)});
        else if (c == u'*')
            tokens.append(Token{Token::Star, QChar()});
        else if (c == u'?')
            tokens.append(Token{Token::One, QChar()});
        else
            tokens.append(Token{Token::Literal, c});
    }
    // Greedy matching with a single point of return: starP is the last star seen and starT the
    // text position up to which it has swallowed. Going back to the last star is enough, as an
    // earlier one could gain nothing by taking more.
    qsizetype t = 0, p = 0, starP = -1, starT = 0;
    while (t < text.size()) {
        if (p < tokens.size() && tokens.at(p).kind == Token::Star) {
            starP = p++;
            starT = t;
        } else if (p < tokens.size() &&
                   (tokens.at(p).kind == Token::One || tokens.at(p).c == text.at(t))) {
            ++p;
            ++t;
        } else if (starP >= 0) {
            // On a mismatch the star takes one more character and the rest is tried again. For
            // "abcb" against "*b", the b at index 1 matches but text is left over, so the star
            // grows until the b at index 3 ends both.
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Stars left at the end match the empty rest, so "ab*" accepts "ab"; any other token left over
    // means the text was too short.
    while (p < tokens.size() && tokens.at(p).kind == Token::Star)
        ++p;
    return p == tokens.size();
}

// Applies one operator to two values that are already fetched. Operands of unsuitable types give
// false and no error; the one error raised here is a regular expression that does not compile.
Predicate::Result compareOne(const QVariant &a, Predicate::Operator op, const QVariant &b, int options)
{
    using Op = Predicate::Operator;
    Predicate::Result r;
    switch (op) {
    case Op::Equal:
        r.value = valuesEqual(a, b, options);
        break;
    case Op::NotEqual:
        r.value = !valuesEqual(a, b, options);
        break;
    case Op::Less:
    case Op::LessOrEqual:
    case Op::Greater:
    case Op::GreaterOrEqual: {
        // Without an order, all four operators are false. For a nil x both x < 5 and x >= 5 fail,
        // and so NOT x < 5 holds.
        const auto o = order(a, b, options);
        if (o)
            r.value = op == Op::Less ? *o < 0 : op == Op::LessOrEqual ? *o <= 0 : op == Op::Greater ? *o > 0 : *o >= 0;
        break;
    }
    case Op::Contains:
        // A list is searched for an equal element, a string for a substring: {"ab"} CONTAINS "a"
        // is false, "ab" CONTAINS "a" is true.
        if (isListType(a)) {
            for (const QVariant &element : a.toList())
                if (valuesEqual(element, b, options)) {
                    r.value = true;
                    break;
                }
        } else if (isStringType(a) && isStringType(b)) {
            r.value = foldForComparison(stringOf(a), options).contains(foldForComparison(stringOf(b), options));
        }
        break;
    case Op::BeginsWith:
        if (isStringType(a) && isStringType(b))
            r.value = foldForComparison(stringOf(a), options).startsWith(foldForComparison(stringOf(b), options));
        break;
    case Op::EndsWith:
        if (isStringType(a) && isStringType(b))
            r.value = foldForComparison(stringOf(a), options).endsWith(foldForComparison(stringOf(b), options));
        break;
    case Op::Like:
        if (isStringType(a) && isStringType(b))
            r.value = likeMatch(foldForComparison(stringOf(a), options), foldForComparison(stringOf(b), options));
        break;
    case Op::Matches:
        if (isStringType(a) && isStringType(b)) {
            // Only the diacritics are folded in the text of the pattern. Folding its case would
            // change its meaning, turning \D into \d, so case is left to the option of the regular
            // expression.
            const QString pattern = foldForComparison(stringOf(b), options & Predicate::DiacriticInsensitive);
            // Anchored at both ends, so the pattern must cover the whole string: "b" does not
            // match "abc", while ".*b.*" does.
            QRegularExpression re(QRegularExpression::anchoredPattern(pattern),
                                  (options & Predicate::CaseInsensitive) ? QRegularExpression::CaseInsensitiveOption
                                                                          : QRegularExpression::NoPatternOption);
            if (!re.isValid()) {
                r.error = QStringLiteral("bad regular expression \"%1\": %2").arg(stringOf(b), re.errorString());
                break;
            }
            r.value = re.match(foldForComparison(stringOf(a), options & Predicate::DiacriticInsensitive)).hasMatch();
        }
        break;
    case Op::In:
        // The mirror image of Contains: the right side is the list or string that is searched, the
        // left side what is looked for.
        if (isListType(b)) {
            for (const QVariant &element : b.toList())
                if (valuesEqual(a, element, options)) {
                    r.value = true;
                    break;
                }
        } else if (isStringType(a) && isStringType(b)) {
            r.value = foldForComparison(stringOf(b), options).contains(foldForComparison(stringOf(a), options));
        }
        break;
    }
    return r;
}

// Resolves an operand to a value. An empty optional means that a key path is unknown and *error
// has been set; a key that is known but holds nothing comes back as an invalid QVariant inside the
// optional, which compares as nil. error must point to a string.
std::optional<QVariant> valueOf(const PredicateExpression &e, const KeyValueSource &object, QString *error)
{
    switch (e.type) {
    case PredicateExpression::Type::Constant:
        return e.value;
    case PredicateExpression::Type::Aggregate: {
        QVariantList list;
        for (const auto &element : e.elements) {
            auto v = valueOf(element, object, error);
            if (!v)
                return std::nullopt;
            list << *v;
        }
        return QVariant(list);
    }
    case PredicateExpression::Type::Self:
    case PredicateExpression::Type::KeyPath: {
        // SELF goes to the source as a key path of that name, so it is the source that decides
        // what it yields.
        const QString path = e.type == PredicateExpression::Type::Self ? QStringLiteral("SELF") : e.value.toString();
        bool known = true;
        QVariant v = object.valueForKeyPath(path, &known);
        if (!known) {
            *error = QStringLiteral("unknown key path \"%1\"").arg(path);
            return std::nullopt;
        }
        return v;
    }
    }
    return std::nullopt;
}

} // namespace

// Brings text into the form in which two strings are compared. Both sides have to go through it
// with the same options, or equal texts would look different.
QString foldForComparison(const QString &text, int options)
{
    QString out = text;
    if (options & Predicate::DiacriticInsensitive) {
        // Pure ASCII has no marks to remove and does not change under decomposition, so the
        // costlier normalisation is skipped for it.
        bool plain = true;
        for (QChar c : text)
            if (c.unicode() >= 0x80) {
                plain = false;
                break;
            }
        if (!plain) {
            // Decomposition splits a letter from its accents, and the loop then drops the marks:
            // U+00E9 becomes e followed by U+0301, and only the e is kept.
            const QString decomposed = text.normalized(QString::NormalizationForm_D);
            out.clear();
            out.reserve(decomposed.size());
            for (QChar c : decomposed) {
                const auto category = c.category();
                if (category != QChar::Mark_NonSpacing && category != QChar::Mark_SpacingCombining &&
                    category != QChar::Mark_Enclosing)
                    out += c;
            }
        }
    }
    if (options & Predicate::CaseInsensitive)
        out = out.toCaseFolded();
    return out;
}

// ---------------------------------------------------------------------------------------------

QVariant VariantMapSource::valueForKeyPath(const QString &keyPath, bool *known) const
{
    QVariant current = m_map;
    // Goes one map deeper for each part of the path: "a.b" looks up a in the outer map and then b
    // in the map found there. A key that itself contains a point cannot be reached.
    for (const QString &part : keyPath.split(u'.')) {
        const QVariantMap map = current.toMap();
        const auto it = map.constFind(part);
        // toMap() gives an empty map for a value that cannot be converted, so the type is checked
        // as well: a path leading through a plain value is unknown, not nil.
        if (current.typeId() != QMetaType::QVariantMap || it == map.constEnd()) {
            if (known)
                *known = false;
            return {};
        }
        current = *it;
    }
    // Also reported for a key whose stored value is invalid, which lets callers tell an empty
    // value from a missing key.
    if (known)
        *known = true;
    return current;
}

// A list becomes an Aggregate of constants, element by element and at any depth, the same shape
// the parser builds for text in braces. Lists passed as arguments thus compare equal to lists
// written out.
PredicateExpression PredicateExpression::constant(const QVariant &value)
{
    PredicateExpression e;
    if (isListType(value)) {
        e.type = Type::Aggregate;
        for (const QVariant &element : value.toList())
            e.elements << constant(element);
        return e;
    }
    e.value = normalisedConstant(value);
    return e;
}

PredicateExpression PredicateExpression::keyPath(const QString &path)
{
    PredicateExpression e;
    e.type = Type::KeyPath;
    e.value = path;
    return e;
}

PredicateExpression PredicateExpression::self()
{
    PredicateExpression e;
    e.type = Type::Self;
    return e;
}

// Compares the structure of two expressions, not what they evaluate to, and no case or diacritic
// folding is applied.
bool PredicateExpression::operator==(const PredicateExpression &other) const
{
    if (type != other.type)
        return false;
    switch (type) {
    case Type::Self:
        return true;
    case Type::KeyPath:
        return value.toString() == other.value.toString();
    case Type::Aggregate:
        return elements == other.elements;
    case Type::Constant:
        break;
    }
    if (value.isValid() != other.value.isValid())
        return false;
    if (!value.isValid())
        return true;
    // Keeps 1 and 1.0 apart, since QVariant's own comparison may convert between numeric types;
    // the two also print differently.
    if (value.typeId() != other.value.typeId())
        return false;
    if (value.typeId() == QMetaType::Double) // NaN never comes from the parser; compare bits otherwise
        return value.toDouble() == other.value.toDouble();
    return value == other.value;
}

// Each factory below fills a node of its own before handing it over, and nothing here writes to a
// node afterwards. A change to a predicate means building a new one.
Predicate::Predicate() : m_node(std::make_shared<Node>()) {}

// The text and the arguments need to live only for the duration of this call, as the resulting
// tree keeps its own values.
std::optional<Predicate> Predicate::parse(const QString &text, PredicateError *error, const QVariantList &arguments)
{
    Parser parser(text, arguments);
    return parser.run(error);
}

Predicate Predicate::truePredicate()
{
    return Predicate();
}

Predicate Predicate::falsePredicate()
{
    auto node = std::make_shared<Node>();
    node->kind = Kind::False;
    return Predicate(node);
}

Predicate Predicate::comparison(const PredicateExpression &left, Operator op, const PredicateExpression &right,
                                int options, Modifier modifier)
{
    auto node = std::make_shared<Node>();
    node->kind = Kind::Comparison;
    node->left = left;
    node->op = op;
    node->right = right;
    // Unknown bits are dropped here, so they can neither make two equal conditions compare as
    // different nor make format() print an empty pair of brackets.
    node->options = options & (CaseInsensitive | DiacriticInsensitive);
    node->modifier = modifier;
    return Predicate(node);
}

// Shorthand for the usual shape, key on the left and constant on the right. The key path is taken
// as it is, without the check that %K applies.
Predicate Predicate::compare(const QString &keyPath, Operator op, const QVariant &literal, int options,
                             Modifier modifier)
{
    return comparison(PredicateExpression::keyPath(keyPath), op, PredicateExpression::constant(literal), options,
                      modifier);
}

Predicate Predicate::andPredicate(const QList<Predicate> &subpredicates)
{
    auto node = std::make_shared<Node>();
    node->kind = Kind::And;
    node->children = subpredicates;
    return Predicate(node);
}

Predicate Predicate::orPredicate(const QList<Predicate> &subpredicates)
{
    auto node = std::make_shared<Node>();
    node->kind = Kind::Or;
    node->children = subpredicates;
    return Predicate(node);
}

Predicate Predicate::notPredicate(const Predicate &subpredicate)
{
    auto node = std::make_shared<Node>();
    node->kind = Kind::Not;
    node->children = {subpredicate};
    return Predicate(node);
}

// Prepares text to be matched literally by likeMatch: a*b becomes a\*b. This is the escaping of
// the pattern alone; when the predicate is printed, quoted() doubles each backslash on top of it.
QString Predicate::escapedForLike(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (QChar c : text) {
        if (c == u'*' || c == u'?' || c == u'\\')
            out += u'\\';
        out += c;
    }
    return out;
}

// Produces text that parse() can read, with one fixed spelling for operators, keywords and
// spacing.
QString Predicate::format() const
{
    const Node &n = *m_node;
    switch (n.kind) {
    case Kind::True:
        return QStringLiteral("TRUEPREDICATE");
    case Kind::False:
        return QStringLiteral("FALSEPREDICATE");
    case Kind::Not: {
        const Predicate &sub = n.children.first();
        // NOT binds tighter than AND and OR, so such a child needs parentheses; without them only
        // its first operand would be negated on reading back. A comparison needs none.
        const bool compound = sub.kind() == Kind::And || sub.kind() == Kind::Or;
        return QStringLiteral("NOT ") + (compound ? u'(' + sub.format() + u')' : sub.format());
    }
    case Kind::And:
    case Kind::Or: {
        // Without children there is nothing to join, so the constant that evaluate() gives for
        // that case is written: true for AND, false for OR.
        if (n.children.isEmpty())
            return n.kind == Kind::And ? QStringLiteral("TRUEPREDICATE") : QStringLiteral("FALSEPREDICATE");
        QStringList parts;
        for (const Predicate &child : n.children) {
            // An AND inside an AND gets parentheses too, although the truth value would be the
            // same without them. Otherwise (a AND b) AND c would be read back as one node with
            // three children and no longer equal the original.
            const bool compound = child.kind() == Kind::And || child.kind() == Kind::Or;
            parts << (compound ? u'(' + child.format() + u')' : child.format());
        }
        return parts.join(n.kind == Kind::And ? QLatin1String(" AND ") : QLatin1String(" OR "));
    }
    case Kind::Comparison:
        break;
    }
    QString text;
    switch (n.modifier) {
    case Modifier::Any: text = QStringLiteral("ANY "); break;
    case Modifier::All: text = QStringLiteral("ALL "); break;
    case Modifier::None: text = QStringLiteral("NONE "); break;
    case Modifier::Direct: break;
    }
    text += formatExpression(n.left);
    text += u' ';
    text += QLatin1String(operatorText(n.op));
    if (n.options) {
        text += u'[';
        if (n.options & CaseInsensitive)
            text += u'c';
        if (n.options & DiacriticInsensitive)
            text += u'd';
        text += u']';
    }
    text += u' ';
    text += formatExpression(n.right);
    return text;
}

// Walks the tree from the top and stops as soon as the outcome is settled. Whenever an error is
// reported the value is false, so a caller that looks only at the value treats a failed condition
// as not met.
Predicate::Result Predicate::evaluate(const KeyValueSource &object) const
{
    const Node &n = *m_node;
    Result r;
    switch (n.kind) {
    case Kind::True:
        r.value = true;
        return r;
    case Kind::False:
        return r;
    case Kind::Not:
        r = n.children.first().evaluate(object);
        // An error below must not be negated into a match, hence the test of ok().
        r.value = r.ok() && !r.value;
        return r;
    case Kind::And:
    case Kind::Or: {
        const bool isAnd = n.kind == Kind::And;
        for (const Predicate &child : n.children) {
            r = child.evaluate(object);
            if (!r.ok()) {
                r.value = false;
                return r;
            }
            // AND is settled by the first false child and OR by the first true one. Children after
            // that are not evaluated, so an unknown key in one of them goes unnoticed for this
            // object.
            if (r.value != isAnd)
                return r;
        }
        // Needed for a node without children, where r still holds its initial value; after a full
        // loop the last child has left the same value here.
        r.value = isAnd;
        return r;
    }
    case Kind::Comparison:
        break;
    }
    const auto left = valueOf(n.left, object, &r.error);
    if (!left)
        return r;
    const auto right = valueOf(n.right, object, &r.error);
    if (!right)
        return r;
    // Without a quantifier the left value is compared as a whole, even if it is a list; that is
    // what CONTAINS on a list needs.
    if (n.modifier == Modifier::Direct)
        return compareOne(*left, n.op, *right, n.options);
    // Only the left side is taken apart. The right side stays whole for each element, so in ANY x
    // IN {1, 2} every element of x is looked up in the full list.
    const QVariantList elements = listOf(*left);
    bool any = false, all = true;
    for (const QVariant &element : elements) {
        const Result one = compareOne(element, n.op, *right, n.options);
        if (!one.ok())
            return one;
        any = any || one.value;
        all = all && one.value;
        // ANY and NONE are settled by the first hit, ALL by the first miss. For {1, 5} against >
        // 3, ALL stops at 1, while ANY goes on to 5.
        if (n.modifier != Modifier::All && any)
            break;
        if (n.modifier == Modifier::All && !all)
            break;
    }
    // With no elements the starting values decide: ANY is false, ALL and NONE are true. A nil left
    // side counts as having no elements.
    r.value = n.modifier == Modifier::Any ? any : n.modifier == Modifier::All ? all : !any;
    return r;
}

Predicate::Kind Predicate::kind() const { return m_node->kind; }
// This accessor and the four after it describe a comparison; on other kinds of predicate they
// return the defaults of the node.
Predicate::Operator Predicate::comparisonOperator() const { return m_node->op; }
Predicate::Modifier Predicate::modifier() const { return m_node->modifier; }
int Predicate::options() const { return m_node->options; }
const PredicateExpression &Predicate::left() const { return m_node->left; }
const PredicateExpression &Predicate::right() const { return m_node->right; }
QList<Predicate> Predicate::subpredicates() const { return m_node->children; }

// Structural equality: the order of children counts, so a AND b differs from b AND a. The two
// constant predicates have no children, and for them the kind alone decides.
bool Predicate::operator==(const Predicate &other) const
{
    const Node &a = *m_node, &b = *other.m_node;
    if (a.kind != b.kind)
        return false;
    if (a.kind == Kind::Comparison)
        return a.op == b.op && a.modifier == b.modifier && a.options == b.options && a.left == b.left &&
               a.right == b.right;
    return a.children == b.children;
}

} // namespace tbv
