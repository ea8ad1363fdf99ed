// scrollskins-demo: a window with a dark and a light themed scroll view over long content. The views
// come from the window layout by class name, as in the application.
//
//   scrollskins-demo               shows the window
//   scrollskins-demo --grab FILE   renders it offscreen into a PNG and prints where each scroller and
//                                  its knob lie (window pixels), for checking the look without a screen

#include "platform/LayoutLoader.h"

#include <QApplication>
#include <QLabel>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QTextStream>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const QColor background(200, 200, 200);

QString longText()
{
    QString text;
    for (int i = 1; i <= 120; ++i)
        text += QStringLiteral("Line %1 of a long text that is wider than the view, so that both "
                               "scrollers have something to scroll.\n")
                    .arg(i);
    return text;
}

void fill(QScrollArea *view, const QColor &paper, const QColor &ink)
{
    auto *label = new QLabel(longText());
    label->setAutoFillBackground(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::Window, paper);
    palette.setColor(QPalette::WindowText, ink);
    label->setPalette(palette);
    label->setMargin(8);
    view->setWidget(label);
}

// The knob rectangle as the scroller reports it, read through its meta-object so that the demo names
// no symbol of the library.
QRect knobRect(QScrollBar *bar)
{
    QRectF r;
    QMetaObject::invokeMethod(bar, "knobRect", Qt::DirectConnection, Q_RETURN_ARG(QRectF, r));
    return r.toRect();
}

void report(QTextStream &out, QWidget *window, QScrollArea *view)
{
    for (QScrollBar *bar : {view->verticalScrollBar(), view->horizontalScrollBar()}) {
        const QPoint at = bar->mapTo(window, QPoint(0, 0));
        const QRect knob = knobRect(bar).translated(at);
        const int range = bar->maximum() - bar->minimum();
        out << "scroller " << view->objectName() << ' ' << bar->metaObject()->className() << ' '
            << (bar->orientation() == Qt::Vertical ? "vertical" : "horizontal") << ' ' << at.x() << ' '
            << at.y() << ' ' << bar->width() << ' ' << bar->height() << " range " << range << " page "
            << bar->pageStep() << " value " << (bar->value() - bar->minimum()) << " knob " << knob.x()
            << ' ' << knob.y() << ' ' << knob.width() << ' ' << knob.height() << '\n';
    }
}

} // namespace

int main(int argc, char **argv)
{
    QString grabFile;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--grab") == 0 && i + 1 < argc) {
            grabFile = QString::fromLocal8Bit(argv[++i]);
        } else {
            std::fprintf(stderr, "usage: scrollskins-demo [--grab FILE.png]\n");
            return 2;
        }
    }
    if (!grabFile.isEmpty() && !std::getenv("QT_QPA_PLATFORM"))
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    QApplication app(argc, argv);

    QString error;
    QWidget *window = tbv::LayoutLoader::loadLayout(QStringLiteral(":/ui/ScrollSkinsDemo.ui"), nullptr, &error);
    if (!window) {
        std::fprintf(stderr, "scrollskins-demo: %s\n", qPrintable(error));
        return 1;
    }
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, background);
    window->setPalette(palette);
    window->setAutoFillBackground(true);

    auto *dark = window->findChild<QScrollArea *>(QStringLiteral("m_darkView"));
    auto *light = window->findChild<QScrollArea *>(QStringLiteral("m_lightView"));
    if (!dark || !light) {
        std::fprintf(stderr, "scrollskins-demo: the layout lacks its scroll views\n");
        return 1;
    }
    fill(dark, QColor(24, 24, 24), QColor(220, 220, 220));
    fill(light, QColor(250, 250, 250), QColor(20, 20, 20));

    window->show();
    QApplication::processEvents();
    // Part-way down, so that the knob sits inside the track.
    for (QScrollArea *view : {dark, light})
        view->verticalScrollBar()->setValue(view->verticalScrollBar()->maximum() / 4);
    QApplication::processEvents();

    if (grabFile.isEmpty()) {
        const int rc = app.exec();
        delete window;
        return rc;
    }

    if (!window->grab().save(grabFile, "PNG")) {
        std::fprintf(stderr, "scrollskins-demo: cannot write %s\n", qPrintable(grabFile));
        return 1;
    }
    QTextStream out(stdout);
    out << "background " << background.red() << ' ' << background.green() << ' ' << background.blue() << '\n';
    report(out, window, dark);
    report(out, window, light);
    delete window;
    return 0;
}
