#pragma once
// A URL used as a key (account, mailbox and folder URLs in databases, maps and defaults). It keeps
// the exact text it was given and splits it without decoding or normalising anything, so that
// "local://Local%20Folders/" and "imap://me@example.org@mail.example.org/INBOX" survive unchanged.
#include <QHashFunctions>
#include <QMetaType>
#include <QString>

namespace tbv {

class UrlString {
public:
    UrlString() = default;
    explicit UrlString(const QString &text);
    // Joins parts as they stand (no escaping); port -1 leaves it out.
    static UrlString fromParts(const QString &scheme, const QString &user, const QString &host,
                               int port, const QString &path, const QString &query = QString());

    const QString &toString() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }
    // Has a scheme and "//" authority.
    bool isValid() const { return m_valid; }

    QString scheme() const { return part(m_scheme); }
    // Everything before the last "@" of the authority (may itself contain "@" and ";AUTH=").
    QString user() const { return part(m_user); }
    QString host() const { return part(m_host); }
    int port() const { return m_port; } // -1 when absent
    // From the first "/" after the authority up to "?" (empty when absent).
    QString path() const { return part(m_path); }
    QString query() const { return part(m_query); } // without "?"

    // %XX decoded as UTF-8 (for display and file names, never for keys).
    static QString percentDecoded(const QString &s);

    friend bool operator==(const UrlString &a, const UrlString &b) { return a.m_text == b.m_text; }
    friend bool operator!=(const UrlString &a, const UrlString &b) { return a.m_text != b.m_text; }
    friend bool operator<(const UrlString &a, const UrlString &b) { return a.m_text < b.m_text; }

private:
    struct Span { qsizetype pos = -1, len = 0; };
    QString part(Span s) const { return s.pos < 0 ? QString() : m_text.mid(s.pos, s.len); }
    QString m_text;
    Span m_scheme, m_user, m_host, m_path, m_query;
    int m_port = -1;
    bool m_valid = false;
};

inline size_t qHash(const UrlString &u, size_t seed = 0) { return qHash(u.toString(), seed); }

} // namespace tbv

Q_DECLARE_METATYPE(tbv::UrlString)
