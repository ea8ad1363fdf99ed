#pragma once
// A translucent, rounded popup listing every e-mail address of every person in the contacts, one
// row per address with the person's picture, in a borderless two-column table (picture, text) whose
// selected rows show their picture and a larger font. A self-contained view: a window layout that
// names the class creates it (see ComposeWidgetClasses.h); what feeds, shows and reads it is up to
// that window. Recipient fields complete through their own list (RecipientCompletionList).
//
// The view fades in: each paint raises the panel's opacity by 0.03 up to 0.3, a 0.03 s timer
// repainting it until then.
//
// Threads: main thread. Ownership: the view owns its scroll view, table, table delegate and
// controller (Qt parents), and its fade timer. Errors: none; without contacts the list is empty.
#include "compose/AutoCompletionController.h"
#include "compose/WidgetTimers.h"

#include <QPointer>
#include <QScrollArea>
#include <QTableView>
#include <QWidget>

#include <memory>

namespace tbv::compose {

// The frame of a view made with an offset: moved left and up by it and widened by twice it.
QRect frameWithOffset(const QRect &frame, int offset);

// The scroll view of the list: no background, takes the focus, passes keys on.
class AutoCompletionScrollView : public QScrollArea {
    Q_OBJECT
public:
    explicit AutoCompletionScrollView(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
};

// The list: transparent, no header, grid or focus ring; its selected rows are highlighted by a
// rounded white-to-black gradient at 0.3 opacity instead of the style's colour. A selection never
// becomes empty while there are rows.
class AutoCompletionTableView : public QTableView {
    Q_OBJECT
public:
    explicit AutoCompletionTableView(QWidget *parent = nullptr);
    // Makes the table as tall as its rows (it scrolls inside its scroll view).
    void sizeToFit();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;

private:
    void highlightSelectionInClipRect(QPainter &painter, const QRect &clip);
};

class AutoCompletionView : public QWidget {
    Q_OBJECT
public:
    static constexpr double kFadeStep = 0.03;
    static constexpr double kFadeTarget = 0.3;
    static constexpr double kFadeInterval = 0.03;

    // contacts: the store the entries come from (null: the shared store).
    explicit AutoCompletionView(const QRect &frame, QWidget *parent = nullptr, int offset = 0,
                                std::shared_ptr<ContactsStore> contacts = nullptr);
    ~AutoCompletionView() override;

    // The fade timer (not owned; null: the event loop's).
    void setTimerScheduler(shell::TimerScheduler *timers);

    double currentAlpha() const { return m_currentAlpha; }
    bool isFading() const { return m_fadeInTimer; }
    AutoCompletionScrollView *scrollView() const { return m_scrollView; }
    AutoCompletionTableView *tableView() const { return m_tableView; }
    AutoCompletionController *controller() const { return m_acController; }
    QWidget *textView() const { return m_textView; }

    // Once the view is in a window and has a superview: the scroll view holds the table, which
    // allows several selected rows and is as tall as its rows.
    void viewDidMoveToWindow();

protected:
    bool event(QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void stopFade();

    double m_currentAlpha = 0;
    bool m_fadeInTimer = false;
    AutoCompletionScrollView *m_scrollView;
    AutoCompletionTableView *m_tableView;
    AutoCompletionTableViewDelegate *m_tableViewDelegate;
    AutoCompletionController *m_acController;
    QPointer<QWidget> m_textView;
    WidgetTimers m_timers;
    bool m_attached = false;
};

// A plain container for a text view and its completion popup (both none until a window sets them).
class AutoCompletionControlView : public QWidget {
    Q_OBJECT
public:
    explicit AutoCompletionControlView(const QRect &frame, QWidget *parent = nullptr, int offset = 0);

    QPointer<QWidget> m_textView;
    QPointer<AutoCompletionView> m_autoCompletionView;
};

} // namespace tbv::compose
