// tbvtool osb: train the phrase (OSB) classifier of the auto-filer on named corpora, one folder of
// mail each, and classify messages against them. A store folder holds one sub-folder per corpus
// with its autofileCorpus.dat.
#include "../support/JunkText.h"
#include "../support/MessageFiles.h"
#include "../tbvtool.h"
#include "bayesian/OsbBayesFilter.h"
#include "bayesian/Tokenizer.h"

#include <QDir>
#include <QFile>
#include <QTextStream>
#include <map>

using namespace tbv;

namespace {

// The auto-filer's settings.
constexpr uint32_t kFileVersion = 20071226;
constexpr uint32_t kPhraseLength = 5;
constexpr int kMinimumWordLength = 3;
const char *kCorpusFileName = "autofileCorpus";

bool validName(const QString &name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".") &&
           name != QLatin1String("..") && !name.startsWith(QLatin1Char('.'));
}

// Every corpus of the store plus `extra`, in name order, numbered from 1.
std::vector<QString> corpusNames(const QString &store, const QStringList &extra)
{
    QStringList names = extra;
    const QDir dir(store);
    for (const QString &sub : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot))
        if (QFile::exists(dir.filePath(sub + QLatin1Char('/') + QLatin1String(kCorpusFileName) + QLatin1String(".dat"))))
            names << sub;
    names.sort();
    names.removeDuplicates();
    return {names.begin(), names.end()};
}

std::unique_ptr<OsbBayesFilter> openStore(const QString &store, const std::vector<QString> &names)
{
    std::vector<CorpusFileInfo> infos;
    for (size_t i = 0; i < names.size(); ++i) {
        const QByteArray path = QFile::encodeName(QDir(store).filePath(names[i]));
        infos.emplace_back(path.constData(), int64_t(i + 1), kCorpusFileName);
    }
    return std::make_unique<OsbBayesFilter>(int(infos.size()), infos.data(), kFileVersion, kPhraseLength);
}

int train(const QStringList &args)
{
    QTextStream out(stdout), err(stderr);
    QString store;
    std::map<QString, QStringList> corpora;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--dir") && i + 1 < args.size()) {
            store = args[++i];
        } else if (args[i] == QLatin1String("--corpus") && i + 1 < args.size()) {
            const QString spec = args[++i];
            const qsizetype eq = spec.indexOf(QLatin1Char('='));
            const QString name = spec.left(eq);
            if (eq <= 0 || !validName(name)) {
                err << "tbvtool osb train: --corpus takes NAME=FOLDER with a plain name, not " << spec << "\n";
                return 2;
            }
            corpora[name] << spec.mid(eq + 1);
        } else {
            err << "tbvtool osb train: unexpected " << args[i] << "\n";
            return 2;
        }
    }
    if (store.isEmpty() || corpora.empty()) {
        err << "usage: tbvtool osb train --dir STORE --corpus NAME=FOLDER [--corpus NAME=FOLDER ...]\n";
        return 2;
    }
    QStringList requested;
    for (const auto &entry : corpora) {
        requested << entry.first;
        if (!QDir().mkpath(QDir(store).filePath(entry.first))) {
            err << "tbvtool osb: cannot create " << QDir(store).filePath(entry.first) << "\n";
            return 1;
        }
    }
    const std::vector<QString> names = corpusNames(store, requested);
    auto filter = openStore(store, names);
    int failed = 0;
    for (const auto &[name, folders] : corpora) {
        const int index = int(std::find(names.begin(), names.end(), name) - names.begin());
        int learned = 0;
        for (const QString &path : tbvtool::messageFiles(folders)) {
            QByteArray text;
            if (!tbvtool::junkAnalysisTextOfFile(path, text)) {
                err << "tbvtool osb: skipped " << path << "\n";
                ++failed;
                continue;
            }
            HumanLanguageTokenizer tokenizer(text.data(), kMinimumWordLength);
            if (filter->LearnMessage(&tokenizer, index) == 0)
                ++learned;
        }
        out << "learned " << learned << " messages into " << name << "\n";
    }
    if (filter->WriteAllHashTablesToFiles() != 0) {
        err << "tbvtool osb: cannot write the corpus files in " << store << "\n";
        return 1;
    }
    return failed ? 1 : 0;
}

int classify(const QStringList &args)
{
    QTextStream out(stdout), err(stderr);
    QString store;
    QStringList files;
    for (qsizetype i = 0; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--dir") && i + 1 < args.size())
            store = args[++i];
        else
            files << args[i];
    }
    const std::vector<QString> names = store.isEmpty() ? std::vector<QString>() : corpusNames(store, {});
    if (names.empty() || files.isEmpty()) {
        err << (store.isEmpty() || files.isEmpty() ? "usage: tbvtool osb classify --dir STORE FILES...\n"
                                                   : "tbvtool osb classify: the store holds no corpus\n");
        return 2;
    }
    auto filter = openStore(store, names);
    int status = 0;
    for (const QString &path : tbvtool::messageFiles(files)) {
        QByteArray text;
        if (!tbvtool::junkAnalysisTextOfFile(path, text)) {
            out << path << "\t-\tunreadable\n";
            status = 1;
            continue;
        }
        HumanLanguageTokenizer tokenizer(text.data(), kMinimumWordLength);
        const int winner = filter->ClassifyMessage(&tokenizer);
        const float *p = filter->GetProbabilities();
        int best = 0;
        for (int c = 1; c < int(names.size()); ++c)
            if (p[c] > p[best])
                best = c;
        out << path << "\t" << QString::number(p[best], 'f', 4) << "\t"
            << (winner < 0 ? QStringLiteral("undecided") : names[size_t(winner)]) << "\n";
    }
    return status;
}

const tbvtool::ToolCommand command(
    "osb", "train --dir STORE --corpus NAME=FOLDER... | classify --dir STORE FILES...",
    [](const QStringList &args) {
        if (!args.isEmpty() && args.first() == QLatin1String("train"))
            return train(args.mid(1));
        if (!args.isEmpty() && args.first() == QLatin1String("classify"))
            return classify(args.mid(1));
        QTextStream(stderr) << "usage: tbvtool osb train --dir STORE --corpus NAME=FOLDER [--corpus NAME=FOLDER ...]\n"
                               "       tbvtool osb classify --dir STORE FILES...\n";
        return 2;
    });

} // namespace
