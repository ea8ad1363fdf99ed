#pragma once
// Template tokens: a NAME of ASCII letters, digits and underscores between two opening and two
// closing braces ("{{SUBJECT}}"). Expanding replaces every known token by its value in one pass
// from left to right; a value is never read again as token text, so a subject that holds
// "{{CLIPBOARD}}" stays that text. Values are text: in HTML they are escaped, so a sender's name
// never becomes markup. Unknown NAMEs, and message tokens whose value is missing, keep their text.
//
// Threads: any. The clipboard is read by the caller (on the GUI thread) and handed in; without it
// the clipboard tokens are empty, as in an answer nobody is present for.
#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QStringList>

#include <optional>

namespace tbv::compose {

// The stored form of a NAME: "{{NAME}}".
QString bracketString(const QString &name);
// The token NAMEs the expander knows, in menu order.
const QStringList &templateTokenNames();
// True when the text holds at least one token (known or not).
bool containsTokenText(const QString &text);

// What the message tokens read: the message answered (none: a new message), and the clock.
struct TokenValues {
    bool hasMessage = false;
    QString subject;     // without its reply prefix
    QString senderName;  // display name
    QString senderEmail;
    QDateTime dateReceived; // invalid when unknown
    QDateTime now = QDateTime::currentDateTime();
    std::optional<QString> clipboard; // none: empty clipboard tokens
    QLocale locale = QLocale::system();

    // The messages.db row's values (none when the row cannot be read).
    static TokenValues forRow(qint64 row);
};

class SnippetTokenRuntimeManager {
public:
    explicit SnippetTokenRuntimeManager(TokenValues values = {}) : m_values(std::move(values)) {}
    const TokenValues &values() const { return m_values; }
    void setValues(TokenValues values) { m_values = std::move(values); }

    // The value of one NAME; none when the token keeps its text (unknown, or its value is missing).
    std::optional<QString> valueOf(const QString &name) const;
    // Plain text in, plain text out.
    QString interpretTokensWithString(const QString &text) const;
    // HTML in, HTML out: values enter escaped.
    QString interpretTokensWithHTML(const QString &html) const;

    QString dateString(const QDateTime &date, int style) const;
    QString timeString(const QDateTime &date, int style) const;

private:
    QString expand(const QString &text, bool html) const;
    TokenValues m_values;
};

} // namespace tbv::compose
