// The memory baseline of bench_app: a bare web view in a window that shows the given message files
// one after another (their text as it is stored, escaped into a page), as a reader views them. It
// prints "shown N" after each load and stays open until it is ended.
#include <QApplication>
#include <QFile>
#include <QWebEngineView>

#include <cstdio>

#include <unistd.h>

int main(int argc, char **argv)
{
    // As the application starts its engine: without the sandbox when run as root, with shared contexts.
    if (::geteuid() == 0)
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    QStringList files;
    for (int i = 1; i < argc; ++i)
        files << QString::fromLocal8Bit(argv[i]);
    QWebEngineView view;
    view.resize(1000, 680);
    view.show();
    int shown = 0;
    const auto showNext = [&] {
        if (shown >= files.size())
            return;
        QFile file(files[shown]);
        const QByteArray text = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        view.setHtml(QStringLiteral("<html><body><pre>%1</pre></body></html>").arg(QString::fromUtf8(text).toHtmlEscaped()));
    };
    QObject::connect(&view, &QWebEngineView::loadFinished, [&](bool) {
        std::printf("shown %d\n", ++shown);
        std::fflush(stdout);
        showNext();
    });
    showNext();
    return app.exec();
}
