#pragma once
// The completion list of a recipient field: a borderless list window below the typed text that
// never takes the keyboard focus. The field keeps the focus and drives it (Up, Down, Page Up and
// Page Down move the highlighted row; Return, Enter and Tab choose it; Escape closes it); a click
// on a row chooses that row.
//
// Threads: main thread. Ownership: a top-level window owned by its field (deleted with it).
#include <QFrame>
#include <QStringList>

class QListWidget;

namespace tbv::compose {

class RecipientCompletionList : public QFrame {
    Q_OBJECT

public:
    static constexpr int kVisibleRows = 10;

    explicit RecipientCompletionList(QWidget *owner);

    // Replaces the rows; the highlighted row stays when it still exists, else the first is.
    void setEntries(const QStringList &entries);
    QStringList entries() const;
    int currentRow() const;
    void setCurrentRow(int row);
    // Moves the highlight by delta rows, kept within the list.
    void moveCurrentRow(int delta);
    // Shows the list below the text at globalAnchor (above it when the screen ends below), at
    // least `width` wide.
    void popUp(const QRect &globalAnchor, int width);

signals:
    void chosen(int row);

private:
    QListWidget *m_list;
};

} // namespace tbv::compose
