// tbvtool osb: train the phrase (OSB) classifier of the auto-filer on named corpora, one folder of
// mail each, and classify messages against them. A store folder holds one sub-folder per corpus
// with its autofileCorpus.dat.
#include "tools/support/JunkText.h"
#include "tools/support/MessageFiles.h"
#include "tools/support/ToolArguments.h"
#include "tools/tbvtool.h"
#include "bayesian/OsbBayesFilter.h"
#include "bayesian/Tokenizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>
#include <map>

using namespace tbv;

namespace {

// The auto-filer's settings.
constexpr uint32_t kFileVersion = 20071226;
// Training and classifying both open the store through openStore, so they use the same phrase
// length. A change to this value must keep the two in step, because phrases of another length
// would not match the learned ones.
constexpr uint32_t kPhraseLength = 5;
// Given to the tokenizer in train and in classify alike; with different minimums a message would
// be looked up by other words than those it was learned by.
constexpr int kMinimumWordLength = 3;
// The name without its extension: openStore hands it over like this, while corpusFile adds ".dat"
// to reach the same file.
const char *kCorpusFileName = "autofileCorpus";

// The name becomes a folder directly in the store. "work" passes; "a/b" would nest, ".." would
// leave the store, and ".work" would be a hidden folder, which the listing in corpusNames passes
// over on Unix.
bool validName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.startsWith(QLatin1Char('.'));
}

// For the store S and the name work this gives S/work/autofileCorpus.dat.
QString corpusFile(const QString &store, const QString &name)
{
    return QDir(store).filePath(name + QLatin1Char('/') + QLatin1String(kCorpusFileName) + QLatin1String(".dat"));
}

// Every corpus of the store plus `extra`, in name order, numbered from 1.
std::vector<QString> corpusNames(const QString &store, const QStringList &extra)
{
    QStringList names = extra;
    const QDir dir(store);
    for (const QString &sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFile::exists(corpusFile(store, sub)))
            names << sub;
    // A corpus that is trained again comes in twice, from extra and from the folder listing, hence
    // the removal of duplicates. Numbers follow the sorted order and hold for one run: with b and
    // d stored, d is the second, but adding c makes it the third.
    names.sort();
    names.removeDuplicates();
    return {names.begin(), names.end()};
}

// The order of names fixes the position of each corpus in the filter. LearnMessage,
// ClassifyMessage and GetProbabilities work with these positions, so callers must keep the same
// vector, unchanged, for as long as they use the filter.
std::unique_ptr<OsbBayesFilter> openStore(const QString &store, const std::vector<QString> &names)
{
    std::vector<CorpusFileInfo> infos;
    for (size_t i = 0; i < names.size(); ++i) {
        const QByteArray path = QFile::encodeName(QDir(store).filePath(names[i]));
        // The id counts from 1 while the position counts from 0: names[0] has id 1, yet train and
        // classify address it as 0.
        infos.emplace_back(path.constData(), int64_t(i + 1), kCorpusFileName);
    }
    return std::make_unique<OsbBayesFilter>(int(infos.size()), infos.data(), kFileVersion, kPhraseLength);
}

// The filter reads a damaged corpus file as an empty table (and a training run would then write
// that empty table over it): refuse such a store as junk refuses a damaged training file.
bool corporaUsable(const QString &store, const std::vector<QString> &names, QTextStream &err)
{
    // Stops at the first file that cannot be used, naming it and the reason, so nothing has been
    // opened by the filter or written when the caller gives up.
    for (const QString &name : names) {
        const QString path = corpusFile(store, name);
        QFile file(path);
        if (!file.exists())
            continue; // a corpus trained for the first time
        // The parsed table and total are dropped again; what counts here is whether parsing
        // succeeds.
        std::unique_ptr<HashTableEntry[]> table;
        uint32_t total = 0;
        QByteArray bytes;
        if (file.open(QIODevice::ReadOnly))
            bytes = file.readAll();
        // One test for two cases: a file that did not open and one that failed while being read
        // both leave their error in the QFile.
        if (file.error() != QFileDevice::NoError) {
            err << "tbvtool osb: cannot use " << path << ": " << file.errorString() << "\n";
            return false;
        }
        // The size is passed along because corpus data is binary and may hold zero bytes, at which
        // a plain C string would end.
        if (OsbBayesFilter::ParseCorpusData(std::string_view(bytes.constData(), size_t(bytes.size())), kFileVersion,
                                            table, total) != 0) {
            err << "tbvtool osb: cannot use " << path << ": not a corpus file of this version, or damaged\n";
            return false;
        }
    }
    return true;
}

// The order of the steps protects the store: arguments first, then the check of the existing
// corpora, then the new folders, then the learning, and one write at the end. A return before that
// write leaves the corpus files as they were, though new empty folders may remain.
int train(const QStringList &args)
{
    QTextStream out(stdout), err(stderr);
    const QString self = QStringLiteral("osb train");
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--dir"}, {"--corpus"}}))
        return tbvtool::usageError(self, a.error());
    const QString store = a.value(QStringLiteral("--dir"));
    // Collects the folders by name, so work=A and work=B become one entry, work with A and B, and
    // are learned into one corpus.
    std::map<QString, QStringList> corpora;
    for (const QString &spec : a.values(QStringLiteral("--corpus"))) {
        // Splits at the first "=", so work=/mail/a=b means the corpus work and the folder
        // /mail/a=b. No "=" gives -1 and an empty name gives 0; both are refused below.
        const qsizetype eq = spec.indexOf(QLatin1Char('='));
        const QString name = spec.left(eq);
        if (eq <= 0 || !validName(name))
            return tbvtool::usageError(self, QStringLiteral("--corpus takes NAME=FOLDER with a plain name, not ") + spec);
        // An empty folder, as in "work=", gets this far but fails the test for existence that
        // follows.
        corpora[name] << spec.mid(eq + 1);
        // A folder that is not there is a mistake on the command line, not a folder without mail.
        if (!QFileInfo::exists(spec.mid(eq + 1)))
            return tbvtool::usageError(self, QStringLiteral("no such file or folder: %1").arg(spec.mid(eq + 1)));
    }
    if (!a.plain().isEmpty())
        return tbvtool::usageError(self, QStringLiteral("unexpected argument \"%1\": folders go in --corpus NAME=FOLDER").arg(a.plain().first()));
    if (store.isEmpty() || corpora.empty())
        return tbvtool::usageError(self, QStringLiteral("give --dir and at least one --corpus"));
    // Checks the corpora already in the store, including those not named on this command line,
    // because the final write covers all tables. A new corpus has no file yet, so no extra names
    // are passed.
    if (!corporaUsable(store, corpusNames(store, {}), err))
        return tbvtool::kExitFailed;
    QStringList requested;
    for (const auto &entry : corpora) {
        requested << entry.first;
        // mkpath also succeeds for a folder that exists and makes missing parents, so the store
        // itself is created here on the first run.
        if (!QDir().mkpath(QDir(store).filePath(entry.first))) {
            err << "tbvtool osb: cannot create " << QDir(store).filePath(entry.first) << "\n";
            return 1;
        }
    }
    // The requested names are added because a folder just created holds no corpus file, and the
    // listing of the store would leave it out.
    const std::vector<QString> names = corpusNames(store, requested);
    auto filter = openStore(store, names);
    int skipped = 0;
    for (const auto &[name, folders] : corpora) {
        // The search cannot fail, since names was built with all the requested names. The result
        // is the position from 0 that LearnMessage takes.
        const int index = int(std::find(names.begin(), names.end(), name) - names.begin());
        int learned = 0;
        for (const QString &path : tbvtool::messageFiles(folders, true)) {
            QByteArray text;
            if (const QString problem = tbvtool::junkAnalysisTextOfFile(path, text); !problem.isEmpty()) {
                err << "tbvtool osb: skipped " << path << ": " << problem << "\n";
                ++skipped;
                continue;
            }
            // Gets a pointer and no length, so the end is found by the zero byte that QByteArray
            // keeps behind its data. Each message needs a fresh tokenizer, and its text must live
            // as long as the tokenizer does.
            HumanLanguageTokenizer tokenizer(text.data(), kMinimumWordLength);
            if (filter->LearnMessage(&tokenizer, index) == 0) {
                ++learned;
            } else {
                err << "tbvtool osb: skipped " << path << ": the classifier could not learn it\n";
                ++skipped;
            }
        }
        out << "learned " << learned << " messages into " << name << "\n";
    }
    // What was learned reaches the disk here; the counts printed above say what was learned, not
    // what was saved.
    if (filter->WriteAllHashTablesToFiles() != 0) {
        err << "tbvtool osb: cannot write the corpus files in " << store << "\n";
        return tbvtool::kExitFailed;
    }
    if (skipped)
        out << skipped << " files skipped\n";
    return tbvtool::kExitOk; // skipped files are reported above; the training was done
}

// Makes no folders and writes no corpus files. A file that cannot be rated sets the exit status to
// 1 but does not stop the others from being rated.
int classify(const QStringList &args)
{
    QTextStream out(stdout), err(stderr);
    const QString self = QStringLiteral("osb classify");
    tbvtool::ToolArguments a;
    if (!a.parse(args, {{"--dir"}}))
        return tbvtool::usageError(self, a.error());
    const QString store = a.value(QStringLiteral("--dir"));
    const QStringList files = a.plain();
    if (store.isEmpty() || files.isEmpty())
        return tbvtool::usageError(self, QStringLiteral("give --dir and the messages to classify"));
    const std::vector<QString> names = corpusNames(store, {});
    // Also guarantees that p[0] and names[0] exist for the search of the best corpus below.
    if (names.empty()) {
        err << "tbvtool osb classify: " << store << " holds no corpus\n";
        return tbvtool::kExitFailed;
    }
    if (!corporaUsable(store, names, err))
        return tbvtool::kExitFailed;
    auto filter = openStore(store, names);
    int status = tbvtool::kExitOk;
    for (const QString &path : tbvtool::messageFiles(files, false)) {
        QByteArray text;
        if (const QString problem = tbvtool::junkAnalysisTextOfFile(path, text); !problem.isEmpty()) {
            // Goes to standard output with "-" in place of the probability, so the file keeps its
            // line and its three columns among the results.
            out << path << "\t-\tunrated: " << problem << "\n";
            status = tbvtool::kExitFailed;
            continue;
        }
        HumanLanguageTokenizer tokenizer(text.data(), kMinimumWordLength);
        const int winner = filter->ClassifyMessage(&tokenizer);
        // Belongs to the message just classified, so it must be fetched after ClassifyMessage and
        // used before the next one.
        const float *p = filter->GetProbabilities();
        // Finds the highest probability. The comparison is strict, so a tie stays with the first
        // in name order: 0.2, 0.5, 0.5 gives position 1.
        int best = 0;
        for (int c = 1; c < int(names.size()); ++c)
            if (p[c] > p[best])
                best = c;
        // The number is that of the best corpus even when the filter names no winner: a winner of
        // -1 with 0.5 as the highest prints 0.5000 and "undecided".
        out << path << "\t" << QString::number(p[best], 'f', 4) << "\t"
            << (winner < 0 ? QStringLiteral("undecided") : names[size_t(winner)]) << "\n";
    }
    return status;
}

const tbvtool::ToolCommand command(
    "osb", "train --dir STORE --corpus NAME=FOLDER [--corpus NAME=FOLDER ...]\nclassify --dir STORE FILE|FOLDER...",
    "Trains the auto-filer's phrase (OSB) classifier on named corpora and files messages with it.\n"
    "STORE holds one sub-folder per corpus with its autofileCorpus.dat. A damaged or truncated\n"
    "corpus file (or one of another version) is refused, and left as it is.\n"
    "\n"
    "train: learns every message file under each FOLDER (sub-folders included, hidden files left\n"
    "out) into corpus NAME, created when missing; other corpora of the store are kept. Files that\n"
    "are not messages are skipped with the reason; the run still succeeds.\n"
    "  --dir STORE             the store folder (created when missing)\n"
    "  --corpus NAME=FOLDER    a corpus name (no \"/\", not starting with \".\") and its mail;\n"
    "                          may be given several times, also for one name\n"
    "\n"
    "classify: prints for each message \"FILE<tab>PROBABILITY<tab>CORPUS\" (the best corpus, or\n"
    "\"undecided\"), or \"FILE<tab>-<tab>unrated: REASON\" for a file that is not a readable\n"
    "message. A folder stands for the files directly in it (not its sub-folders).\n"
    "  --dir STORE             the store folder (it must hold a corpus)\n"
    "\n"
    "Exit status: 0 done; 1 the store cannot be used or written, or (classify) a file was unrated;\n"
    "2 wrong arguments.",
    [](const QStringList &args) {
        // The first word chooses the subcommand and is cut off, so train and classify parse just
        // their own arguments.
        if (!args.isEmpty() && args.first() == QLatin1String("train"))
            return train(args.mid(1));
        if (!args.isEmpty() && args.first() == QLatin1String("classify"))
            return classify(args.mid(1));
        return tbvtool::usageError(QStringLiteral("osb"), args.isEmpty() ? QStringLiteral("say train or classify")
                                                                         : QStringLiteral("unknown subcommand \"%1\"").arg(args.first()));
    });

} // namespace
