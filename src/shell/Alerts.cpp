#include "shell/Alerts.h"

#include "platform/Localized.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

namespace tbv::shell {

namespace {
std::function<int(const AlertRequest &)> &handler()
{
    static std::function<int(const AlertRequest &)> h;
    return h;
}

QMessageBox *makeBox(const AlertRequest &request, QPushButton **defaultButton)
{
    auto *box = new QMessageBox;
    box->setIcon(QMessageBox::Warning);
    box->setText(request.messageText);
    box->setInformativeText(request.informativeText);
    *defaultButton = box->addButton(request.defaultButton.isEmpty() ? L("okButtonText", "OK") : request.defaultButton,
                                    QMessageBox::AcceptRole);
    if (!request.alternateButton.isEmpty())
        box->addButton(request.alternateButton, QMessageBox::RejectRole);
    box->setDefaultButton(*defaultButton);
    return box;
}
} // namespace

int Alerts::run(const AlertRequest &request)
{
    if (handler())
        return handler()(request);
    QPushButton *ok = nullptr;
    std::unique_ptr<QMessageBox> box(makeBox(request, &ok));
    box->exec();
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
