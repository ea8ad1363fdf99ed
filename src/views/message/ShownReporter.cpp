#include "views/message/ShownReporter.h"

#include "platform/ThreadChecks.h"
#include "views/message/MessageView.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <ctime>
#include <utility>

namespace tbv::views {

namespace {

// The reading benchmark (TBV_REPORT_SHOWN_MESSAGES set) times a click or a key to the message's text
// on screen: "message-shown MS UID" on the standard output at the engine's first paint after the
// load's end (MS on the system's monotonic clock), after "list-rows" with points of the message
// list's first rows in sight in its window, which it clicks.
class ShownReporter : public QObject {
public:
    // The engine may put a new widget of its own in the view for a new document: every one is
    // watched, the first paint of any counts.
    ShownReporter(MessageWebView *view, qint64 uid) : QObject(view), m_uid(uid)
    {
        for (QObject *child : view->children())
            if (child->isWidgetType())
                watch(static_cast<QWidget *>(child));
        connect(view, &MessageWebView::engineWidgetAdded, this, &ShownReporter::watch);
    }

    void watch(QWidget *widget)
    {
        widget->installEventFilter(this);
        widget->update();
    }

    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && !m_done) {
            m_done = true;
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const double ms = now.tv_sec * 1e3 + now.tv_nsec / 1e6;
            QTimer::singleShot(0, this, [this, ms] {
                // The list's rows again once the window has settled after the first show.
                static bool first = true;
                if (std::exchange(first, false))
                    QTimer::singleShot(2000, qApp, [] {
                        reportListRows();
                        std::fflush(stdout);
                    });
                reportListRows();
                std::printf("message-shown %.3f %lld\n", ms, (long long)m_uid);
                std::fflush(stdout);
                deleteLater();
            });
        }
        return false;
    }

private:
    static void reportListRows()
    {
        QAbstractItemView *list = nullptr;
        for (QWidget *widget : QApplication::allWidgets()) {
            auto *view = qobject_cast<QAbstractItemView *>(widget);
            if (view && view->isVisible() && view->model()
                && QByteArray(view->metaObject()->className()).endsWith("SummaryTableView"))
                list = view;
        }
        if (!list)
            return;
        QByteArray line = "list-rows";
        // The rows in sight from the top, as they stand on screen; half-way across, away from the mark
        // columns a click would change.
        QWidget *viewport = list->viewport();
        const int x = viewport->width() / 2;
        for (int y = 1; y < viewport->height();) {
            const QRect rect = list->visualRect(list->indexAt(QPoint(x, y)));
            if (!rect.isValid() || rect.bottom() >= viewport->height())
                break;
            const QPoint centre = viewport->mapTo(list->window(), QPoint(x, rect.center().y()));
            line += ' ' + QByteArray::number(centre.x()) + ',' + QByteArray::number(centre.y());
            y = rect.bottom() + 2;
        }
        std::printf("%s\n", line.constData());
    }

    qint64 m_uid;
    bool m_done = false;
};

} // namespace

void reportWhenShown(MessageWebView *view, qint64 uid)
{
    assertMainThread("it watches the engine's first paint of the view");
    new ShownReporter(view, uid);
}

} // namespace tbv::views
