// Typing into a large draft: 200 key presses into the compose editor holding a 1 MB draft, against
// a plain editable page holding the same HTML (the baseline), alternating in one run. The time of a
// round runs from the first key until the document holds every typed character. Our per-key work
// (change tracking, the signature and quotation checks, the object watch) must stay in the noise.
//   bench_compose [--rounds N]
#include "compose/ComposeWebView.h"
#include "bench/BenchTarget.h"
#include "web/WebSchemes.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QKeyEvent>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineScript>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace tbv;

namespace {

// Key presses per round. typeInto waits for one character more, because the line already holds an
// x.
constexpr int kKeys = 200;

// The line that receives the typing comes first, with the bulk of the draft after it. typeInto
// finds it by its id, so that id must stay the same in both places.
QString draftHTML()
{
    QString html = QStringLiteral("<div id=\"typed\">x</div>");
    int i = 0;
    while (html.size() < 1024 * 1024) {
        html += QStringLiteral("<p>Paragraph %1 of the draft, with <b>some bold</b> and <i>italic</i> words, a "
                               "<a href=\"https://example.org/%1\">link</a> and enough text to wrap across the line "
                               "more than once in an ordinary compose window.</p>")
                    .arg(i);
        // i is raised before the test, so the first quotation is number 20 and follows paragraph
        // 19.
        if (++i % 20 == 0)
            html += QStringLiteral("<blockquote type=\"cite\"><p>A quoted line %1 from an earlier message.</p></blockquote>").arg(i);
    }
    return html;
}

// Makes the asynchronous runJavaScript call look synchronous by running the event loop until the
// answer arrives. After 60 seconds it returns an invalid QVariant, which toInt() turns into 0.
QVariant evaluate(QWebEnginePage *page, const QString &script)
{
    // The answer may come after the wait gave up: it must not touch this frame then.
    struct Answer {
        QVariant value;
        bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    // Scripts in the application world still run on the plain page, where JavaScript is disabled
    // for the page's own world.
    page->runJavaScript(script, QWebEngineScript::ApplicationWorld, [answer](const QVariant &v) {
        answer->value = v;
        answer->done = true;
    });
    QElapsedTimer timer;
    timer.start();
    // The callback is delivered through this thread's event loop, so sleeping here would keep the
    // answer from ever arriving.
    while (!answer->done && timer.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    if (!answer->done)
        std::fprintf(stderr, "no answer to %s\n", qPrintable(script.left(60)));
    return answer->value;
}

// The condition is called once more after the loop, even on success, so it must give the same
// answer when repeated.
bool waitFor(const std::function<bool()> &done, int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    return done();
}

// Milliseconds from the first of the keys until the typed line holds them all; negative on failure.
double typeInto(QWebEngineView &view)
{
    QWebEnginePage *page = view.page();
    // Resets the line to a single x and puts the caret behind it, so each round starts alike. The
    // x also supplies the text node that the range needs. evaluate returns before the timer
    // starts, which keeps this step out of the measurement.
    evaluate(page, QStringLiteral("var t=document.getElementById('typed');t.textContent='x';var r=document.createRange();"
                                  "r.setStart(t.firstChild,1);r.collapse(true);getSelection().removeAllRanges();getSelection().addRange(r);"));
    // A web view receives its input through an inner widget that it names as focus proxy; keys
    // sent to the view itself may not reach the page.
    QWidget *target = view.focusProxy() ? view.focusProxy() : &view;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < kKeys; ++i) {
        // sendEvent delivers at once and does not take ownership, so events on the stack are fine
        // here; postEvent would need them on the heap.
        QKeyEvent press(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
        QCoreApplication::processEvents();
    }
    // Sending the keys does not mean the page has handled them, so the document itself is asked.
    // The line is complete at 201 characters: the x and 200 typed ones.
    const bool ok = waitFor([&] {
        return evaluate(page, QStringLiteral("document.getElementById('typed').textContent.length")).toInt() >= kKeys + 1;
    }, 180000);
    return ok ? double(timer.nsecsElapsed()) / 1e6 : -1;
}

// For an even count this is the upper of the two middle values: 1, 2, 3, 4 gives 3. An empty list
// gives 0.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    // Qt reads the platform when the application object is created, so this has to come first. A
    // value already set in the environment wins.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (!qEnvironmentVariableIsSet("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    // Qt WebEngine requires custom schemes to be registered before the application object exists.
    web::registerWebSchemes();
    QApplication app(argc, argv);
    int rounds = 3;
    // Stopping one short of argc ensures that the option has a value after it. Zero, a negative
    // number or text that is not a number all end up as one round.
    for (int i = 1; i + 1 < argc; ++i)
        if (QByteArray(argv[i]) == "--rounds")
            rounds = std::max(1, atoi(argv[i + 1]));

    const QString draft = draftHTML();

    compose::ComposeWebView editor;
    editor.resize(900, 700);
    editor.setLeaveTextUnchanged(true);
    editor.show();
    compose::ComposeBody body;
    body.html = draft;
    editor.loadBody(body);
    // The line with the id "typed" has to exist before typeInto can place the caret in it.
    if (!waitFor([&] { return editor.isBodyReady(); }, 60000)) {
        std::fprintf(stderr, "The editor did not load the draft\n");
        return 1;
    }

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("draft.html"));
    {
        // The inner block closes the file, and so flushes it, before the page loads it.
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write("<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body contenteditable=\"true\">");
        out.write(draft.toUtf8());
        out.write("</body></html>");
    }
    QWebEngineProfile profile; // off the record, as the editor's
    // Declared after the profile and before the view, so destruction runs view, page, profile. A
    // page must not outlive its profile.
    QWebEnginePage plainPage(&profile);
    plainPage.settings()->setAttribute(QWebEngineSettings::JavascriptEnabled, false);
    QWebEngineView plain;
    plain.setPage(&plainPage);
    plain.resize(900, 700);
    plain.show();
    bool loaded = false;
    // Connected before load() so the signal cannot be missed. A failed load leaves the flag false
    // and shows up as the 60-second timeout.
    QObject::connect(&plainPage, &QWebEnginePage::loadFinished, [&](bool ok) { loaded = ok; });
    plainPage.load(QUrl::fromLocalFile(file));
    if (!waitFor([&] { return loaded; }, 60000)) {
        std::fprintf(stderr, "The plain page did not load the draft\n");
        return 1;
    }

    std::vector<double> editorTimes, plainTimes;
    for (int round = 0; round < rounds; ++round) {
        const double e = typeInto(editor);
        const double p = typeInto(plain);
        // typeInto returns -1 on a timeout; letting that into the lists would distort the medians.
        if (e < 0 || p < 0) {
            std::fprintf(stderr, "Round %d failed (editor %.1f ms, plain %.1f ms)\n", round, e, p);
            return 1;
        }
        editorTimes.push_back(e);
        plainTimes.push_back(p);
        std::printf("round %d: editor %.1f ms, plain page %.1f ms\n", round, e, p);
    }
    // Medians keep one disturbed round from deciding the result. With 260 ms against 200 ms the
    // ratio is 1.3, exactly the limit given below.
    const double ratio = median(editorTimes) / median(plainTimes);
    tbv::bench::reportTarget("compose_keys_1mb_draft", ratio, 1.3);
    return 0;
}
