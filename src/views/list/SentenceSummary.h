#pragma once
// An extractive summary of a message's text for the summary rows of the list: the sentences whose
// words recur most in the text, kept in text order. Paragraphs are separated by blank lines; the
// lines of one paragraph are one run of text.
#include <QList>
#include <QString>

namespace tbv::views {

struct SummarySentence {
    QString text;      // trimmed
    int index = 0;     // position among all sentences of the text
    int paragraph = 0; // paragraph the sentence belongs to
};

// Every sentence of the text, in order.
QList<SummarySentence> sentencesOfText(const QString &text);
// The count most important sentences, in text order (all of them when there are fewer).
QList<SummarySentence> mostImportantSentences(const QString &text, int count);
// Those sentences joined: a space within a paragraph, a blank line where the paragraph changes.
QString summarizeText(const QString &text, int count);

} // namespace tbv::views
