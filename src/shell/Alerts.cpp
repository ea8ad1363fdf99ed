/*
 * Raises warning boxes and plays the beep, or hands either to a replacement function when one is
 * set. Both ways to raise an alert build the box with makeBox and position it with place; run then
 * blocks in exec and turns the pressed button into an AlertAnswer, while show returns at once and
 * leaves the box to delete itself on closing. The list in openBoxes, shared by both, lets a new
 * box step clear of those still visible.
 */
#include "shell/Alerts.h"

#include "platform/Localized.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMainWindow>
#include <QTimer>
#include <QWindow>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>

#include <algorithm>
#include <QMessageBox>
#include <QPushButton>

namespace tbv::shell {

namespace {
std::function<int(const AlertRequest &)> &handler()
{
    // Made on first use; while it holds no function, run and show raise real boxes.
    static std::function<int(const AlertRequest &)> h;
    return h;
}

// Alerts open while others are still on screen; each new one steps down and right of them.
QList<QPointer<QMessageBox>> &openBoxes()
{
    static QList<QPointer<QMessageBox>> boxes;
    return boxes;
}

constexpr int kMinimumAlertWidth = 420;
constexpr int kCascadeStep = 28;

// A width that holds the title and the buttons: the box otherwise shrinks to its text.
void widen(QMessageBox *box)
{
    const int title = box->fontMetrics().horizontalAdvance(box->windowTitle()) + 160;
    auto *grid = qobject_cast<QGridLayout *>(box->layout());
    if (!grid)
        return;
    // A spacer of no height in a new last row, spanning every column, sets the least width: a 200
    // pixel title gives 360, so 420 holds; a 300 pixel one gives 460.
    grid->addItem(new QSpacerItem(std::max(kMinimumAlertWidth, title), 0, QSizePolicy::Minimum, QSizePolicy::Fixed),
                  grid->rowCount(), 0, 1, grid->columnCount());
}

// Centred on the active window (or the screen), one step past every alert already showing there.
void place(QMessageBox *box)
{
    // Size first: the centring and the clamping below use the box's width and height.
    box->adjustSize();
    QWidget *over = QApplication::activeWindow();
    if (over == box || qobject_cast<QMessageBox *>(over))
        over = nullptr;
    const QScreen *screen = over ? over->screen() : QGuiApplication::primaryScreen();
    const QRect area = over ? over->frameGeometry() : (screen ? screen->availableGeometry() : QRect(0, 0, 800, 600));
    QPoint at = area.center() - QPoint(box->width() / 2, box->height() / 2);
    at.setY(std::max(at.y(), area.top()));
    openBoxes().removeAll(QPointer<QMessageBox>());
    // After a step the whole list is checked again, as the new spot may lie on a box passed
    // earlier. With boxes at (100, 100) and (128, 128), a start at (100, 100) ends at (156, 156).
    for (bool moved = true; moved;) {
        moved = false;
        for (const QPointer<QMessageBox> &other : openBoxes()) {
            if (other && other != box && other->isVisible() && (other->pos() - at).manhattanLength() < kCascadeStep) {
                at += QPoint(kCascadeStep, kCascadeStep);
                moved = true;
            }
        }
    }
    if (screen) {
        const QRect bounds = screen->availableGeometry();
        // The inner max keeps the upper bound from falling below the lower one, which std::clamp
        // does not allow, when the box is wider than the screen; its left edge then stays in view.
        at.setX(std::clamp(at.x(), bounds.left(), std::max(bounds.left(), bounds.right() - box->width())));
        at.setY(std::clamp(at.y(), bounds.top(), std::max(bounds.top(), bounds.bottom() - box->height())));
    }
    box->move(at);
    openBoxes() << box;
}

// A window the alert belongs to: the active one, else the first ordinary window on screen.
QWidget *ownerWindow()
{
    auto usable = [](QWidget *w) {
        // Popup, ToolTip and SplashScreen each contain the Window bit, so it is masked out;
        // otherwise every window would be refused.
        return w && w->isWindow() && w->isVisible() && !qobject_cast<QMessageBox *>(w) &&
               !(w->windowFlags() & (Qt::Popup | Qt::ToolTip | Qt::SplashScreen) & ~Qt::Window);
    };
    if (QWidget *active = QApplication::activeWindow(); usable(active))
        return active;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (usable(w) && qobject_cast<QMainWindow *>(w))
            return w;
    return nullptr;
}

void attachTo(QMessageBox *box, QWidget *owner)
{
    // winId() makes the native window, without which windowHandle() can be null on a box not yet
    // shown.
    box->winId();
    owner->winId();
    if (box->windowHandle() && owner->windowHandle())
        box->windowHandle()->setTransientParent(owner->windowHandle());
}

// An alert raised before the main window appears (a refused login at start) would be covered by it:
// it is tied to the first main window shown and brought in front of it.
class FrontKeeper : public QObject
{
public:
    explicit FrontKeeper(QMessageBox *box) : QObject(box), m_box(box) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *w = qobject_cast<QMainWindow *>(watched);
        if (event->type() == QEvent::Show && w && w->isWindow()) {
            qApp->removeEventFilter(this);
            // Either window may be gone by the time the timer fires, hence guarded pointers.
            QPointer<QMessageBox> box = m_box;
            QPointer<QWidget> owner = w;
            // After the window's own show and activation have run.
            QTimer::singleShot(0, box, [box, owner] {
                if (!box || !owner)
                    return;
                attachTo(box, owner);
                box->raise();
                box->activateWindow();
            });
            // Not a plain delete: this object is still running its own event handler.
            deleteLater();
        }
        return false;
    }

private:
    QMessageBox *m_box;
};

void keepInFront(QMessageBox *box)
{
    if (QWidget *owner = ownerWindow())
        attachTo(box, owner);
    else
        new FrontKeeper(box);
}

// The caller owns the returned box: run through a unique_ptr, show through WA_DeleteOnClose.
// otherButton is written only when that button exists, so callers start it as null.
QMessageBox *makeBox(const AlertRequest &request, QPushButton **defaultButton, QPushButton **otherButton = nullptr)
{
    auto *box = new QMessageBox;
    box->setObjectName(QStringLiteral("alert"));
    box->setWindowTitle(QGuiApplication::applicationDisplayName());
    box->setIcon(QMessageBox::Warning);
    box->setText(request.messageText);
    box->setInformativeText(request.informativeText);
    *defaultButton = box->addButton(request.defaultButton.isEmpty() ? L("okButtonText", "OK") : request.defaultButton,
                                    QMessageBox::AcceptRole);
    if (!request.alternateButton.isEmpty())
        box->addButton(request.alternateButton, QMessageBox::RejectRole);
    if (!request.otherButton.isEmpty()) {
        QPushButton *other = box->addButton(request.otherButton, QMessageBox::DestructiveRole);
        if (otherButton)
            *otherButton = other;
    }
    box->setDefaultButton(*defaultButton);
    // Last, because it measures the title and puts its row below those already in the grid.
    widen(box);
    return box;
}
} // namespace

int Alerts::run(const AlertRequest &request)
{
    if (handler())
        return handler()(request);
    QPushButton *ok = nullptr;
    QPushButton *other = nullptr;
    std::unique_ptr<QMessageBox> box(makeBox(request, &ok, &other));
    place(box.get());
    box->exec();
    // clickedButton() can be null, and so is other when there is no third button; the first test
    // keeps two nulls from matching.
    if (other && box->clickedButton() == other)
        return AlertOtherReturn;
    return box->clickedButton() == ok ? AlertDefaultReturn : AlertAlternateReturn;
}

void Alerts::show(const AlertRequest &request)
{
    if (handler()) {
        handler()(request);
        return;
    }
    QPushButton *ok = nullptr;
    QMessageBox *box = makeBox(request, &ok);
    box->setAttribute(Qt::WA_DeleteOnClose);
    place(box);
    keepInFront(box);
    box->open();
}

void Alerts::setHandlerForTesting(std::function<int(const AlertRequest &)> h)
{
    handler() = std::move(h);
}

namespace {
std::function<void()> &beepHandler()
{
    static std::function<void()> h;
    return h;
}
} // namespace

void Alerts::beep()
{
    if (beepHandler())
        beepHandler()();
    else
        QApplication::beep();
}

void Alerts::setBeepHandlerForTesting(std::function<void()> h)
{
    beepHandler() = std::move(h);
}

} // namespace tbv::shell
