#pragma once
// The options and plain arguments of one command line, checked against the options a command
// knows: an unknown option or one without its value is an error that names it.
#include <QMap>
#include <QStringList>

#include <initializer_list>
#include <optional>

namespace tbvtool {

struct OptionSpec {
    const char *name;    // "--file"
    bool takesValue = true;
};

class ToolArguments {
public:
    // False when the line has an unknown option or an option without its value (see error()).
    // A lone "-" and anything not starting with "-" is a plain argument.
    bool parse(const QStringList &args, std::initializer_list<OptionSpec> options);

    bool has(const QString &option) const { return m_values.contains(option); }
    // The last value given for the option, or empty.
    QString value(const QString &option) const;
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
