#include "shell/TBVGetDateManager.h"

#include "platform/Localized.h"
#include "platform/MainThread.h"

#include <QApplication>
#include <QDateTimeEdit>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace tbv::shell {

TBVGetDateManager::TBVGetDateManager(QWidget *parent) : QDialog(parent), m_datePicker(new QDateTimeEdit(this))
{
    setObjectName(QStringLiteral("GetDate"));
    setWindowTitle(L("getDateTitle", "Defer Until"));
    setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    auto *layout = new QVBoxLayout(this);
    auto *label = new QLabel(L("getDateLabel", "Defer the messages until:"), this);
    layout->addWidget(label);
    m_datePicker->setObjectName(QStringLiteral("m_datePicker"));
    m_datePicker->setCalendarPopup(true);
    m_datePicker->setAccessibleName(label->text());
    const QDateTime now = QDateTime::currentDateTime();
    m_datePicker->setMinimumDateTime(now);
    m_datePicker->setDateTime(now);
    layout->addWidget(m_datePicker);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QDateTime TBVGetDateManager::getDate()
{
    QDateTime picked;
    runOnMainThread(
        [&picked] {
            TBVGetDateManager sheet(QApplication::activeWindow());
            if (sheet.exec() == QDialog::Accepted)
                picked = sheet.m_datePicker->dateTime();
        },
        true);
    return picked;
}

} // namespace tbv::shell
