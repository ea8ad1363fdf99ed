#pragma once
// Pulls every piece out of a text that stands between one of a list of opening marks and one of a
// list of closing marks. Modes 0 to 3 anchor on the opening marks, 4 to 7 on the closing marks; the
// mode also decides whether the marks belong to the piece (0/4: opening mark and text, 1/5: text and
// closing mark, 2/6: both marks, 3/7: text only). Each piece's span is removed from the text before
// the next pair is sought. Positions are kept per mark and updated around each removed span, so the
// text is not searched again per piece.
#include <QList>
#include <QString>
#include <QStringList>

namespace tbv::importers {

class Extract {
public:
    // Runs one extraction; a mode outside 0 to 7 gives no pieces and leaves the text as it is.
    void process(const QString &text, const QStringList &prefixes, const QStringList &suffixes, int mode);

    const QStringList &values() const { return m_values; }
    const QString &data() const { return m_data; }
    const QStringList &prefixArray() const { return m_prefixArray; }
    const QStringList &suffixArray() const { return m_suffixArray; }
    const QList<QList<qsizetype>> &prefixPosArray() const { return m_prefixPos; }
    const QList<QList<qsizetype>> &suffixPosArray() const { return m_suffixPos; }

    // The positions of every non-overlapping occurrence of mark in text, searched from the start.
    static QList<qsizetype> positions(const QString &text, const QString &mark);

private:
    void think();
    void react();
    // The text lost [from, to); each mark's list follows.
    void removed(qsizetype from, qsizetype to);
    void updateList(const QString &mark, QList<qsizetype> &list, qsizetype from, qsizetype to);

    QStringList m_values;
    QString m_data;
    QStringList m_prefixArray, m_suffixArray;
    QList<QList<qsizetype>> m_prefixPos, m_suffixPos;
    int m_mode = 0;
};

} // namespace tbv::importers
