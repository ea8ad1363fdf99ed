#pragma once
// A stand-in for the MIME emitter's junk-analysis text, for the classifier command and benchmark:
// for every text part the part-delimiter line, the header lines (the message's own for the first
// part) and Content-Type parameters, a blank line and the decoded text. Charsets are not converted:
// the classifiers work on bytes. The pipeline feeds the emitter's own text instead.
#include <QByteArray>
#include <QString>

namespace tbvtool {
QByteArray junkAnalysisText(const QByteArray &message);
// The text of the message file at `path`; an empty string, or why the file is not a message that
// can be read (see messageFileProblem).
QString junkAnalysisTextOfFile(const QString &path, QByteArray &text);
}
