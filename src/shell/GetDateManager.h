#pragma once
// Asks the user for a date in a sheet over the active window: a date picker that starts at now and
// allows nothing earlier, OK (tag 1) and Cancel. Used when messages are deferred to a chosen date.
#include <QDateTime>
#include <QDialog>

#include <functional>
#include <optional>

class QDateTimeEdit;

namespace tbv::shell {

class GetDateManager : public QDialog {
    Q_OBJECT
public:
    explicit GetDateManager(QWidget *parent = nullptr);
    QDateTimeEdit *datePicker() const { return m_datePicker; }
    // Ends the sheet with the button's tag as its code.
    void closeSheet(int tag) { done(tag); }

    // The chosen date, or nothing when cancelled.
    static std::optional<QDateTime> getDate();
    // Tests answer the sheet while it runs (called once it is shown).
    static void setSheetHook(std::function<void(GetDateManager *)> hook);

private:
    QDateTimeEdit *m_datePicker;
};

} // namespace tbv::shell
