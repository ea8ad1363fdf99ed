// tbvtool junk: train the junk-mail classifier on folders of good and junk mail, and rate messages.
#include "tools/support/JunkText.h"
#include "tools/support/MessageFiles.h"
#include "tools/support/ToolArguments.h"
#include "tools/tbvtool.h"
#include "bayesian/BayesianFilter.h"
#include "bayesian/Tokenizer.h"

#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <cstring>

using namespace tbv;

namespace {

// Trains a two-corpus Bayesian filter from mail files, or rates mail with a filter trained before.
// Both subcommands go through parse and load, then turn each file into analysis text and give that
// to the filter with a tokenizer of its own. Position 0 of kCorpora is good mail and position 1 is
// junk, an order that train's loop and counters rely on; classify looks the junk index up by name
// after loading. A file that cannot be used is reported and passed over, and the run goes on.
const char *kCorpora[] = {"Ham", "Spam"};
// A message is junk when the junk corpus's probability is at least this (single precision).
constexpr float kJunkThreshold = 0.9f;

// Holds the words of both subcommands. An empty error means that parsing went well; which of the
// lists must be filled or empty is left to train and classify, since their demands are opposite.
struct Options {
    QString file;
    QStringList good, junk, files;
    QString error;
};

// Checks only what both subcommands need, the --file option. On a parser error it returns at once,
// so the other fields stay empty and callers must look at error first.
Options parse(const QStringList &args)
{
    Options o;
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--file"}, {"--good"}, {"--junk"}})) {
        o.error = a.error();
        return o;
    }
    o.file = a.value(QStringLiteral("--file"));
    o.good = a.values(QStringLiteral("--good"));
    o.junk = a.values(QStringLiteral("--junk"));
    o.files = a.plain();
    if (o.file.isEmpty())
        o.error = QStringLiteral("--file is required");
    return o;
}

// Loads the training file; a missing file is a fresh start only when `mayBeNew`.
bool load(BayesianFilter &filter, const QString &file, bool mayBeNew, QTextStream &err)
{
    // Zero is success, -3 gets a message of its own, and other results are read as errno values
    // through strerror. The reason is printed here, so callers only have to return a failing
    // status.
    const int result = filter.LoadTrainingFile(QFile::encodeName(file).constData());
    if (result == 0 || (mayBeNew && result == ENOENT))
        return true;
    err << "tbvtool junk: cannot use " << file << ": "
        << (result == -3 ? QStringLiteral("not a training file, or damaged")
                         : QString::fromLocal8Bit(std::strerror(result)))
        << "\n";
    return false;
}

// Checks the whole command line before the filter is loaded, learns the good folders and then the
// junk folders, and makes its one write call after the last message.
int train(const QStringList &args)
{
    QTextStream out(stdout), err(stderr);
    const Options o = parse(args);
    // The order of the conditions decides which message wins: a parser error first, then a stray
    // word, then missing folders. With "--file t.dat mail" the complaint is about "mail", although
    // no folder was given either.
    if (!o.error.isEmpty() || (o.good.isEmpty() && o.junk.isEmpty()) || !o.files.isEmpty())
        return tbvtool::usageError(QStringLiteral("junk train"),
                                   !o.error.isEmpty() ? o.error
                                   : o.files.isEmpty() ? QStringLiteral("give --good and --junk folders")
                                                       : QStringLiteral("unexpected argument \"%1\": folders go after --good or --junk").arg(o.files.first()));
    // A folder that is not there is a mistake on the command line, not a folder without mail.
    for (const QString &path : o.good + o.junk)
        if (!QFileInfo::exists(path))
            return tbvtool::usageError(QStringLiteral("junk train"), QStringLiteral("no such file or folder: %1").arg(path));
    BayesianFilter filter(2, kCorpora);
    if (!load(filter, o.file, true, err))
        return 1;
    int learned[2] = {0, 0}, skipped = 0;
    // The same index picks the folder list, the corpus name and the counter, so the three must
    // stay in step: 0 reads o.good, learns as "Ham" and counts in learned[0].
    for (int corpus = 0; corpus < 2; ++corpus) {
        for (const QString &path : tbvtool::messageFiles(corpus == 0 ? o.good : o.junk, true)) {
            QByteArray text;
            QString problem = tbvtool::junkAnalysisTextOfFile(path, text);
            // Made anew for each file, so no tokenizer state passes from one message to the next.
            SpamTokenizer tokenizer;
            // An empty problem means the text was read. The && keeps a file that failed above from
            // being learned, and leaves its first reason in place for the report.
            if (problem.isEmpty() && filter.LearnMessage(text.constData(), &tokenizer, kCorpora[corpus]) != 0)
                problem = QStringLiteral("the classifier could not learn it");
            if (problem.isEmpty()) {
                ++learned[corpus];
            } else {
                err << "tbvtool junk: skipped " << path << ": " << problem << "\n";
                ++skipped;
            }
        }
    }
    // Reached even if every file was skipped, so a run that learned 0 messages still writes the
    // training file and exits with success.
    if (filter.GetDB().WriteToFile(nullptr) != 0) {
        err << "tbvtool junk: cannot write " << o.file << "\n";
        return tbvtool::kExitFailed;
    }
    out << "learned " << learned[0] << " good and " << learned[1] << " junk messages into " << o.file;
    if (skipped)
        out << " (" << skipped << " skipped)";
    out << "\n";
    // Skipped files are reported above; the training itself was done.
    return tbvtool::kExitOk;
}

// Rates each file on its own line. Unlike train, it passes false for mayBeNew, because a missing
// training file leaves nothing to rate with.
int classify(const QStringList &args)
{
    QTextStream out(stdout), err(stderr);
    const Options o = parse(args);
    if (!o.error.isEmpty() || o.files.isEmpty() || !o.good.isEmpty() || !o.junk.isEmpty())
        return tbvtool::usageError(QStringLiteral("junk classify"),
                                   !o.error.isEmpty() ? o.error
                                   : o.files.isEmpty() ? QStringLiteral("name the messages to rate")
                                                       : QStringLiteral("--good and --junk are for training"));
    BayesianFilter filter(2, kCorpora);
    if (!load(filter, o.file, false, err))
        return 1;
    // The index is used below to read the probability array, so a negative result has to end the
    // run before any message is rated.
    const int junk = filter.GetCorpusID("Spam");
    if (junk < 0) {
        err << "tbvtool junk: " << o.file << " has no junk corpus\n";
        return tbvtool::kExitFailed;
    }
    int status = tbvtool::kExitOk;
    for (const QString &path : tbvtool::messageFiles(o.files, false)) {
        QByteArray text;
        QString problem = tbvtool::junkAnalysisTextOfFile(path, text);
        SpamTokenizer tokenizer;
        if (problem.isEmpty() && filter.ClassifyMessage(text.constData(), &tokenizer) < 0)
            problem = QStringLiteral("the classifier could not rate it");
        if (!problem.isEmpty()) {
            out << path << "\t-\tunrated: " << problem << "\n";
            // The status is never set back, so one unrated file makes the exit status 1 while the
            // files after it are still rated.
            status = tbvtool::kExitFailed;
            continue;
        }
        // The probabilities are kept in the filter and belong to the message classified last, so
        // they must be read before the next ClassifyMessage call.
        const float p = filter.GetProbabilities()[junk];
        // The verdict uses the unrounded value and the printed number has four decimals, so the
        // two can seem to disagree at the edge: 0.89996 prints as 0.9000 but is rated good.
        out << path << "\t" << QString::number(p, 'f', 4) << "\t" << (p >= kJunkThreshold ? "junk" : "good") << "\n";
    }
    return status;
}

const tbvtool::ToolCommand command(
    "junk", "train --good FOLDER --junk FOLDER --file TRAINING.dat\nclassify --file TRAINING.dat FILE|FOLDER...",
    "Trains the junk-mail classifier and rates messages with it.\n"
    "\n"
    "train: learns every message file under the --good and --junk folders (sub-folders included,\n"
    "hidden files left out) into TRAINING.dat, created when missing. Either option may be given\n"
    "several times and one of them may be left out. Files that are not messages are skipped with\n"
    "the reason; the run still succeeds.\n"
    "  --good FOLDER   a folder (or file) of good mail\n"
    "  --junk FOLDER   a folder (or file) of junk mail\n"
    "  --file PATH     the training file\n"
    "\n"
    "classify: prints for each message \"FILE<tab>PROBABILITY<tab>junk|good\", where PROBABILITY\n"
    "is that of junk (junk from 0.9 up), or \"FILE<tab>-<tab>unrated: REASON\" for a file that\n"
    "is not a readable message. A folder stands for the files directly in it (not its sub-folders).\n"
    "  --file PATH     the training file (it must exist)\n"
    "\n"
    "Exit status: 0 done; 1 the training file cannot be used or written, or (classify) a file was\n"
    "unrated; 2 wrong arguments.",
    [](const QStringList &args) {
        // Each subcommand gets the words after its own name. An empty list falls through both
        // tests to the usage error, which is why first() is guarded each time.
        if (!args.isEmpty() && args.first() == QLatin1String("train"))
            return train(args.mid(1));
        if (!args.isEmpty() && args.first() == QLatin1String("classify"))
            return classify(args.mid(1));
        return tbvtool::usageError(QStringLiteral("junk"), args.isEmpty() ? QStringLiteral("say train or classify")
                                                                          : QStringLiteral("unknown subcommand \"%1\"").arg(args.first()));
    });

} // namespace
