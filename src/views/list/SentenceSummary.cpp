#include "views/list/SentenceSummary.h"

#include <QHash>
#include <QSet>
#include <QStringList>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace tbv::views {

namespace {
// Words that recur in any text and say nothing of its subject.
const QSet<QString> &stopWords()
{
    static const QSet<QString> words = [] {
        QSet<QString> out;
        for (const char *w : {"a",    "an",   "and",  "are",  "as",   "at",   "be",    "but",   "by",    "can",
                              "do",   "for",  "from", "had",  "has",  "have", "he",    "her",   "his",   "i",
                              "if",   "in",   "is",   "it",   "its",  "me",   "my",    "no",    "not",   "of",
                              "on",   "or",   "our",  "she",  "so",   "that", "the",   "their", "them",  "then",
                              "there", "these", "they", "this", "to", "us",   "was",   "we",    "were",  "what",
                              "when", "which", "who", "will", "with", "would", "you",  "your",  "all",   "been",
                              "just", "also", "than", "into", "out",  "about", "up",   "any",   "some",  "am"})
            out.insert(QString::fromLatin1(w));
        return out;
    }();
    return words;
}

// The words of a sentence that can carry its subject, case-folded.
QStringList contentWords(const QString &sentence)
{
    QStringList out;
    QString word;
    auto flush = [&] {
        if (word.size() > 1 && !stopWords().contains(word))
            out << word;
        word.clear();
    };
    for (const QChar c : sentence) {
        if (c.isLetterOrNumber())
            word += c.toCaseFolded();
        else
            flush();
    }
    flush();
    return out;
}

// Paragraphs end at blank lines and paragraph separators; the lines of one are joined by spaces.
QStringList paragraphsOf(QString text)
{
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    text.replace(QChar::ParagraphSeparator, QLatin1String("\n\n"));
    QStringList paragraphs;
    QStringList lines;
    auto flush = [&] {
        if (!lines.isEmpty())
            paragraphs << lines.join(QLatin1Char(' '));
        lines.clear();
    };
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty())
            flush();
        else
            lines << trimmed;
    }
    flush();
    return paragraphs;
}
} // namespace

QList<SummarySentence> sentencesOfText(const QString &text)
{
    QList<SummarySentence> out;
    const QStringList paragraphs = paragraphsOf(text);
    for (int p = 0; p < paragraphs.size(); ++p) {
        const QString &paragraph = paragraphs.at(p);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, paragraph);
        qsizetype start = 0;
        while (start < paragraph.size()) {
            qsizetype end = finder.toNextBoundary();
            if (end < 0)
                end = paragraph.size();
            const QString sentence = paragraph.mid(start, end - start).trimmed();
            if (!sentence.isEmpty())
                out.append({sentence, int(out.size()), p});
            start = end;
        }
    }
    return out;
}

QList<SummarySentence> mostImportantSentences(const QString &text, int count)
{
    if (count <= 0)
        return {};
    QList<SummarySentence> sentences = sentencesOfText(text);
    if (sentences.size() <= count)
        return sentences;
    QList<QStringList> words;
    QHash<QString, int> frequency;
    for (const SummarySentence &s : std::as_const(sentences)) {
        words << contentWords(s.text);
        for (const QString &w : words.last())
            ++frequency[w];
    }
    // A sentence weighs what its recurring words weigh, damped by its length so that a long
    // sentence does not win on length alone. Words said once mark no subject.
    QList<double> score(sentences.size(), 0.0);
    for (int i = 0; i < sentences.size(); ++i) {
        double sum = 0;
        for (const QString &w : words.at(i)) {
            const int f = frequency.value(w);
            if (f > 1)
                sum += f;
        }
        if (!words.at(i).isEmpty())
            score[i] = sum / std::sqrt(double(words.at(i).size()));
    }
    QList<int> order(sentences.size());
    for (int i = 0; i < order.size(); ++i)
        order[i] = i;
    // Equal weights keep the earlier sentence.
    std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return score.at(a) > score.at(b); });
    order.resize(count);
    std::sort(order.begin(), order.end());
    QList<SummarySentence> out;
    for (int i : std::as_const(order))
        out << sentences.at(i);
    return out;
}

QString summarizeText(const QString &text, int count)
{
    QString out;
    int paragraph = -1;
    for (const SummarySentence &s : mostImportantSentences(text, count)) {
        if (!out.isEmpty())
            out += s.paragraph == paragraph ? QStringLiteral(" ") : QStringLiteral("\n\n");
        out += s.text;
        paragraph = s.paragraph;
    }
    return out;
}

} // namespace tbv::views
