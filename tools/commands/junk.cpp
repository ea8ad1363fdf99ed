// tbvtool junk: train the junk-mail classifier on folders of good and junk mail, and rate messages.
#include "../support/JunkText.h"
#include "../support/MessageFiles.h"
#include "../tbvtool.h"
#include "bayesian/BayesianFilter.h"
#include "bayesian/Tokenizer.h"

#include <QFile>
#include <QTextStream>
#include <cstring>

using namespace tbv;

namespace {

const char *kCorpora[] = {"Ham", "Spam"};
// A message is junk when the junk corpus's probability is at least this (single precision).
constexpr float kJunkThreshold = 0.9f;

struct Options {
    QString file;
    QStringList good, junk, files;
    QString error;
};

Options parse(const QStringList &args)
{
    Options o;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args[i];
        const bool valued = a == QLatin1String("--file") || a == QLatin1String("--good") || a == QLatin1String("--junk");
        if (valued && i + 1 >= args.size()) {
            o.error = a + QLatin1String(" needs a value");
            return o;
        }
        if (a == QLatin1String("--file"))
            o.file = args[++i];
        else if (a == QLatin1String("--good"))
            o.good << args[++i];
        else if (a == QLatin1String("--junk"))
            o.junk << args[++i];
        else if (a.startsWith(QLatin1String("--"))) {
            o.error = QLatin1String("unknown option ") + a;
            return o;
        } else
            o.files << a;
    }
    if (o.error.isEmpty() && o.file.isEmpty())
        o.error = QLatin1String("--file is required");
    return o;
}

// Loads the training file; a missing file is a fresh start only when `mayBeNew`.
bool load(BayesianFilter &filter, const QString &file, bool mayBeNew, QTextStream &err)
{
    const int result = filter.LoadTrainingFile(QFile::encodeName(file).constData());
    if (result == 0 || (mayBeNew && result == ENOENT))
        return true;
    err << "tbvtool junk: cannot use " << file << ": "
        << (result == -3 ? QStringLiteral("not a training file, or damaged")
                         : QString::fromLocal8Bit(std::strerror(result)))
        << "\n";
    return false;
}

int train(const QStringList &args)
{
    QTextStream out(stdout), err(stderr);
    const Options o = parse(args);
    if (!o.error.isEmpty() || (o.good.isEmpty() && o.junk.isEmpty()) || !o.files.isEmpty()) {
        err << "tbvtool junk train: "
            << (o.error.isEmpty() ? QStringLiteral("give --good and --junk folders") : o.error) << "\n";
        return 2;
    }
    BayesianFilter filter(2, kCorpora);
    if (!load(filter, o.file, true, err))
        return 1;
    int learned[2] = {0, 0}, failed = 0;
    for (int corpus = 0; corpus < 2; ++corpus) {
        for (const QString &path : tbvtool::messageFiles(corpus == 0 ? o.good : o.junk)) {
            QByteArray text;
            SpamTokenizer tokenizer;
            if (tbvtool::junkAnalysisTextOfFile(path, text) && filter.LearnMessage(text.constData(), &tokenizer, kCorpora[corpus]) == 0) {
                ++learned[corpus];
            } else {
                err << "tbvtool junk: skipped " << path << "\n";
                ++failed;
            }
        }
    }
    if (filter.GetDB().WriteToFile(nullptr) != 0) {
        err << "tbvtool junk: cannot write " << o.file << "\n";
        return 1;
    }
    out << "learned " << learned[0] << " good and " << learned[1] << " junk messages into " << o.file << "\n";
    return failed ? 1 : 0;
}

int classify(const QStringList &args)
{
    QTextStream out(stdout), err(stderr);
    const Options o = parse(args);
    if (!o.error.isEmpty() || o.files.isEmpty() || !o.good.isEmpty() || !o.junk.isEmpty()) {
        err << "tbvtool junk classify: "
            << (o.error.isEmpty() ? QStringLiteral("name the messages to rate") : o.error) << "\n";
        return 2;
    }
    BayesianFilter filter(2, kCorpora);
    if (!load(filter, o.file, false, err))
        return 1;
    const int junk = filter.GetCorpusID("Spam");
    int status = 0;
    for (const QString &path : tbvtool::messageFiles(o.files)) {
        QByteArray text;
        SpamTokenizer tokenizer;
        if (junk < 0 || !tbvtool::junkAnalysisTextOfFile(path, text) || filter.ClassifyMessage(text.constData(), &tokenizer) < 0) {
            out << path << "\t-\tunrated\n";
            status = 1;
            continue;
        }
        const float p = filter.GetProbabilities()[junk];
        out << path << "\t" << QString::number(p, 'f', 4) << "\t" << (p >= kJunkThreshold ? "junk" : "good") << "\n";
    }
    return status;
}

const tbvtool::ToolCommand command(
    "junk", "train --good DIR --junk DIR --file training.dat | classify --file training.dat FILES...",
    [](const QStringList &args) {
        if (!args.isEmpty() && args.first() == QLatin1String("train"))
            return train(args.mid(1));
        if (!args.isEmpty() && args.first() == QLatin1String("classify"))
            return classify(args.mid(1));
        QTextStream(stderr) << "usage: tbvtool junk train --good DIR --junk DIR --file training.dat\n"
                               "       tbvtool junk classify --file training.dat FILES...\n";
        return 2;
    });

} // namespace
