/*
 * Cuts marked passages out of a text and collects them, pairing opening marks (prefixes) with
 * closing marks (suffixes). process takes its own copies of the lists, think records where each
 * mark occurs, and react repeatedly picks a pair, stores the passage and deletes the pair from
 * m_data. After each deletion removed brings the position lists up to date without a full new
 * search. Position lists run parallel to the mark lists, so an entry dropped from one must leave
 * the other too.
 */
#include "importers/thunderbird/Extract.h"

#include <algorithm>

namespace tbv::importers {

QList<qsizetype> Extract::positions(const QString &text, const QString &mark)
{
    QList<qsizetype> out;
    if (mark.isEmpty())
        return out;
    // Occurrences do not overlap: "aa" in "aaa" is found at 0 only.
    for (qsizetype at = text.indexOf(mark); at >= 0; at = text.indexOf(mark, at + mark.size()))
        out << at;
    return out;
}

void Extract::process(const QString &text, const QStringList &prefixes, const QStringList &suffixes, int mode)
{
    m_mode = mode;
    m_prefixArray = prefixes;
    m_suffixArray = suffixes;
    m_data = text;
    m_values.clear();
    m_prefixPos.clear();
    m_suffixPos.clear();
    // Earlier results are already cleared, so a mode outside 0 to 7 leaves the text whole and no
    // values.
    if (mode < 0 || mode > 7)
        return;
    think();
    react();
}

void Extract::think()
{
    m_prefixPos.clear();
    m_suffixPos.clear();
    for (const QString &p : m_prefixArray)
        m_prefixPos << positions(m_data, p);
    for (const QString &s : m_suffixArray)
        m_suffixPos << positions(m_data, s);
}

// Expects positions from before the cut, while m_data is already the text after it; from and to
// are offsets in the old text.
void Extract::updateList(const QString &mark, QList<qsizetype> &list, qsizetype from, qsizetype to)
{
    const qsizetype len = mark.size();
    if (len == 0)
        return;
    const qsizetype gone = to - from;
    QList<qsizetype> kept, shifted;
    // Occurrences touching the cut are dropped. For a cut from 4 to 9 and a mark of length 2,
    // position 2 stays, 3 goes and 10 becomes 5.
    for (qsizetype p : list) {
        if (p + len <= from)
            kept << p;
        else if (p >= to)
            shifted << p - gone;
    }
    // Occurrences that end before the junction are unchanged, and so is the greedy chain up to there.
    // From the junction on, search again until the chain meets an old occurrence: from there on it is
    // the old chain, shifted.
    qsizetype at = std::max<qsizetype>({kept.isEmpty() ? 0 : kept.last() + len, from - len + 1, 0});
    qsizetype next = 0; // index into shifted
    for (;;) {
        // The cut can join two halves into a new mark: removing "(y)" from "x](y)]z" gives "x]]z",
        // where "]]" now starts at 1, one before the junction at 2.
        const qsizetype found = m_data.indexOf(mark, at);
        if (found < 0)
            break;
        while (next < shifted.size() && shifted[next] < found)
            ++next;
        if (found >= from && next < shifted.size() && shifted[next] == found) {
            kept.append(shifted.mid(next));
            break;
        }
        kept << found;
        at = found + len;
    }
    list = kept;
}

void Extract::removed(qsizetype from, qsizetype to)
{
    for (qsizetype i = 0; i < m_prefixArray.size(); ++i)
        updateList(m_prefixArray[i], m_prefixPos[i], from, to);
    for (qsizetype i = 0; i < m_suffixArray.size(); ++i)
        updateList(m_suffixArray[i], m_suffixPos[i], from, to);
}

void Extract::react()
{
    // Modes 0 to 3 start from the leftmost opening mark, 4 to 7 from the leftmost closing mark.
    // For "((a)b)", mode 3 yields "(a", while mode 7 yields "a" and then "b".
    const bool prefixFirst = m_mode < 4;
    QStringList results;
    for (;;) {
        QStringList &anchors = prefixFirst ? m_prefixArray : m_suffixArray;
        QList<QList<qsizetype>> &anchorPos = prefixFirst ? m_prefixPos : m_suffixPos;
        // Anchor marks that no longer occur are dropped for the rest of the run.
        for (qsizetype i = anchors.size() - 1; i >= 0; --i) {
            if (anchorPos[i].isEmpty()) {
                anchors.removeAt(i);
                anchorPos.removeAt(i);
            }
        }
        qsizetype anchorIndex = -1;
        // The lists left are not empty, so first() is valid; at equal positions the mark listed
        // earlier wins.
        for (qsizetype i = 0; i < anchors.size(); ++i)
            if (anchorIndex < 0 || anchorPos[i].first() < anchorPos[anchorIndex].first())
                anchorIndex = i;
        if (anchorIndex < 0)
            break;
        const qsizetype anchorAt = anchorPos[anchorIndex].first();
        const qsizetype anchorLen = anchors[anchorIndex].size();

        const QStringList &partners = prefixFirst ? m_suffixArray : m_prefixArray;
        const QList<QList<qsizetype>> &partnerPos = prefixFirst ? m_suffixPos : m_prefixPos;
        qsizetype partnerAt = -1, partnerLen = 0;
        for (qsizetype i = 0; i < partners.size(); ++i) {
            const QList<qsizetype> &list = partnerPos[i];
            if (prefixFirst) {
                // The first occurrence strictly after the end of the opening mark.
                auto it = std::upper_bound(list.begin(), list.end(), anchorAt + anchorLen);
                // With a one-letter opening mark at 0, a closing mark at 1 is passed over and one
                // at 4 is taken.
                if (it != list.end() && (partnerAt < 0 || *it < partnerAt)) {
                    partnerAt = *it;
                    partnerLen = partners[i].size();
                }
            } else {
                // The last occurrence before the closing mark.
                auto it = std::lower_bound(list.begin(), list.end(), anchorAt);
                if (it != list.begin() && (partnerAt < 0 || *(it - 1) > partnerAt)) {
                    partnerAt = *(it - 1);
                    partnerLen = partners[i].size();
                }
            }
        }
        if (partnerAt < 0) {
            // Only this occurrence is given up; its text stays, and the next anchor gets its turn.
            anchorPos[anchorIndex].removeFirst();
            continue;
        }
        const qsizetype P = prefixFirst ? anchorAt : partnerAt;
        const qsizetype w = prefixFirst ? anchorLen : partnerLen;
        const qsizetype S = prefixFirst ? partnerAt : anchorAt;
        const qsizetype m = prefixFirst ? partnerLen : anchorLen;
        qsizetype from = P, to = S;
        // For "a[b]c" the opening mark is at 1 and the closing one at 3, so the modes give "[b",
        // "b]", "[b]" and "b" in turn.
        switch (m_mode % 4) {
        case 0: from = P; to = S; break;
        case 1: from = P + w; to = S + m; break;
        case 2: from = P; to = S + m; break;
        case 3: from = P + w; to = S; break;
        }
        // A closing-first pair may have its opening mark reach past the closing one.
        results << (to > from ? m_data.mid(from, to - from) : QString());
        const qsizetype end = S + m;
        // Both marks go in every mode, leaving "ac" in that example. The text must be cut before
        // removed runs, since that searches the shortened text.
        m_data.remove(P, end - P);
        removed(P, end);
    }
    m_values = results;
}

} // namespace tbv::importers
