/*
 * Runs a modal dialog with a date picker and hands back the chosen moment or nothing. The dialog's
 * code carries the answer: each button passes its own number to closeSheet, and getDate takes only
 * 1 as a choice. Escape ends a dialog with 0 and so counts as Cancel.
 */
#include "shell/GetDateManager.h"

#include "platform/Localized.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QHBoxLayout>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace tbv::shell {

namespace {
std::function<void(GetDateManager *)> s_hook;
}

GetDateManager::GetDateManager(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("GetDate"));
    setWindowModality(Qt::WindowModal);
    auto *layout = new QVBoxLayout(this);
    m_datePicker = new QDateTimeEdit(this);
    m_datePicker->setCalendarPopup(true);
    m_datePicker->setAccessibleName(L("getDatePickerName", "Date"));
    layout->addWidget(m_datePicker);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    auto *cancel = new QPushButton(L("cancelButtonText", "Cancel"), this);
    auto *ok = new QPushButton(L("okButtonText", "OK"), this);
    ok->setDefault(true);
    connect(cancel, &QPushButton::clicked, this, [this] { closeSheet(0); });
    connect(ok, &QPushButton::clicked, this, [this] { closeSheet(1); });
    buttons->addWidget(cancel);
    buttons->addWidget(ok);
    layout->addLayout(buttons);
}

void GetDateManager::setSheetHook(std::function<void(GetDateManager *)> hook)
{
    s_hook = std::move(hook);
}

std::optional<QDateTime> GetDateManager::getDate()
{
    GetDateManager sheet(QApplication::activeWindow());
    const QDateTime now = QDateTime::currentDateTime();
    // Minimum and starting value come from one reading of the clock, so the start cannot lie below
    // the minimum.
    sheet.m_datePicker->setMinimumDateTime(now);
    sheet.m_datePicker->setDateTime(now);
    // The zero timer fires once exec has its event loop running, so the hook can already close the
    // sheet.
    if (s_hook)
        QTimer::singleShot(0, &sheet, [&sheet] { s_hook(&sheet); });
    const int code = sheet.exec();
    if (code != 1)
        return std::nullopt;
    return sheet.m_datePicker->dateTime();
}

} // namespace tbv::shell
