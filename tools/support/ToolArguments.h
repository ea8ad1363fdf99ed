#pragma once
// The options and plain arguments of one command line, checked against the options a command
// knows: an unknown option or one without its value is an error that names it.
//
// Every command parses its line here, so that the options it takes can be listed: with the
// environment variable TBVTOOL_LIST_OPTIONS set, parse() prints each option it was given to know
// (one a line) and ends the process with status 0 before the command does anything. The tests
// hold that list against the command's --help.
#include <QMap>
#include <QStringList>

#include <initializer_list>
#include <optional>

namespace tbvtool {

struct OptionSpec {
    enum Kind { Value, Flag, List };
    OptionSpec(const char *name, bool takesValue = true) : name(name), kind(takesValue ? Value : Flag) {}
    OptionSpec(const char *name, Kind kind) : name(name), kind(kind) {}
    const char *name; // "--file"
    // Value: the next argument (whatever it starts with); Flag: none; List: every following
    // argument up to the next one starting with "-" (at least one).
    Kind kind = Value;
};

class ToolArguments {
public:
    // False when the line has an unknown option or an option without its value (see error()).
    // A lone "-", a negative number and anything not starting with "-" is a plain argument.
    bool parse(const QStringList &args, std::initializer_list<OptionSpec> options);

    bool has(const QString &option) const { return m_values.contains(option); }
    // The last value given for the option, or empty.
    QString value(const QString &option) const;
    // Every value given for the option, in order (all of a List option's values).
    QStringList values(const QString &option) const { return m_values.value(option); }
    const QStringList &plain() const { return m_plain; }
    const QString &error() const { return m_error; }

    // The option's value as a whole number in [low, high]; nullopt (with error()) otherwise.
    std::optional<int> number(const QString &option, int low, int high);

private:
    QMap<QString, QStringList> m_values;
    QStringList m_plain;
    QString m_error;
};

} // namespace tbvtool
