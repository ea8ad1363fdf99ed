#pragma once
// The date sheet: asks for a day and time from now on, when messages are deferred to a chosen date.
// It opens over the active window and blocks only that window; asked from another thread, it runs on
// the main thread while the caller waits.
#include <QDateTime>
#include <QDialog>

class QDateTimeEdit;

namespace tbv::shell {

class TBVGetDateManager : public QDialog {
    Q_OBJECT
public:
    explicit TBVGetDateManager(QWidget *parent = nullptr);

    QDateTimeEdit *datePicker() const { return m_datePicker; }
    // Runs the sheet; the chosen date, or an invalid one when cancelled or when it could not run
    // (quitting).
    static QDateTime getDate();

private:
    QDateTimeEdit *m_datePicker;
};

} // namespace tbv::shell
