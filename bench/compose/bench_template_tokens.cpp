// Expanding a template: a 1 MB HTML template holding 10,000 tokens, expanded for a message, against
// one QRegularExpression replace of the same token pattern over the same text (the baseline),
// alternating in one run. Filling in the values (dates formatted, names split, values escaped) must
// cost at most as much again as finding the tokens.
//   bench_template_tokens [--rounds N]
#include "bench/BenchTarget.h"
#include "compose/TemplateTokens.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace tbv::compose;

namespace {

QString templateText()
{
    const QStringList &names = templateTokenNames();
    QString text;
    text.reserve(1024 * 1024 + 512);
    int tokens = 0;
    while (tokens < 10000) {
        text += QStringLiteral("<p>Dear customer, thank you for writing to us; <b>{{%1}}</b> is noted here.</p>")
                    .arg(names.at(tokens % names.size()));
        ++tokens;
    }
    // Filler without tokens up to 1 MB.
    while (text.size() < 1024 * 1024)
        text += QStringLiteral("<p>More of the template's own words, without any token in them at all.</p>");
    return text;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? -1 : v[v.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int rounds = 15;
    const QStringList args = app.arguments();
    if (const qsizetype i = args.indexOf(QStringLiteral("--rounds")); i >= 0 && i + 1 < args.size())
        rounds = std::max(1, args.at(i + 1).toInt());

    const QString text = templateText();
    TokenValues values;
    values.hasMessage = true;
    values.subject = QStringLiteral("Order <5> & more");
    values.senderName = QStringLiteral("John Paul Smith");
    values.senderEmail = QStringLiteral("john@example.org");
    values.dateReceived = QDateTime::currentDateTime().addDays(-2);
    values.clipboard = QStringLiteral("copied text");
    const SnippetTokenRuntimeManager tokens(values);
    static const QRegularExpression pattern(QStringLiteral("\\{\\{([A-Za-z0-9_]+)\\}\\}"));

    std::vector<double> ours, baseline;
    qsizetype sink = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer timer;
        timer.start();
        sink += tokens.interpretTokensWithHTML(text).size();
        ours.push_back(double(timer.nsecsElapsed()));
        timer.restart();
        QString copy = text;
        copy.replace(pattern, QStringLiteral("value"));
        sink += copy.size();
        baseline.push_back(double(timer.nsecsElapsed()));
    }
    std::printf("expand %.2f ms, regular-expression replace %.2f ms (%lld)\n", median(ours) / 1e6,
                median(baseline) / 1e6, (long long)sink);
    return tbv::bench::reportRatio("template_tokens_1mb", median(ours), median(baseline), 2.0) ? 0 : 1;
}
