/*
 * Shows the plain text of one message at a time, fetched on a detached worker thread so that a
 * slow source does not hold up the window. A shared generation counter ties the parts together:
 * showing, blanking and destroying the pane each raise it, and an answer posted back to the
 * application's thread is dropped unless its number is still the current one. A one-shot timer
 * brings up the loading veil when an answer is slow.
 */
#include "views/main/MessageTextPane.h"

#include "platform/Localized.h"

#include <QCoreApplication>
#include <QPointer>
#include <QVBoxLayout>

#include <thread>

namespace tbv::views {

namespace {
MessageTextPane::TextSource &defaultSource()
{
    static MessageTextPane::TextSource source;
    return source;
}
} // namespace

// Reaches only panes built afterwards, because the constructor copies the source.
void MessageTextPane::setDefaultTextSource(TextSource source)
{
    defaultSource() = std::move(source);
}

MessageTextPane::MessageTextPane(QWidget *parent) : QWidget(parent), m_source(defaultSource())
{
    setObjectName(QStringLiteral("messagePane"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_text = new QPlainTextEdit(this);
    m_text->setObjectName(QStringLiteral("messageText"));
    m_text->setAccessibleName(L("messagePaneAccessibleName", "Message"));
    m_text->setReadOnly(true);
    m_text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    layout->addWidget(m_text);
    m_veil = new QLabel(L("loadingMessage", "Loading..."), this);
    m_veil->setObjectName(QStringLiteral("messageVeil"));
    m_veil->setAlignment(Qt::AlignCenter);
    m_veil->setAutoFillBackground(true);
    m_veil->hide();
    m_veilTimer.setSingleShot(true);
    m_veilTimer.setInterval(1000);
    // The veil is outside the layout, so it takes the pane's current size and is raised over the
    // text each time it appears.
    connect(&m_veilTimer, &QTimer::timeout, this, [this] {
        m_veil->setGeometry(rect());
        m_veil->show();
        m_veil->raise();
    });
}

MessageTextPane::~MessageTextPane()
{
    ++*m_generation; // a fetch still running drops its answer
}

// Without a source the pane stays empty and messageShown is not emitted, though the uid is
// recorded.
void MessageTextPane::displayMessage(qint64 uid)
{
    const quint64 generation = ++*m_generation;
    m_uid = uid;
    m_text->clear();
    m_veil->hide();
    if (!m_source)
        return;
    m_veilTimer.start();
    QPointer<MessageTextPane> self(this);
    // The worker holds the counter itself, so it can still compare numbers after the pane is gone.
    auto counter = m_generation;
    std::thread([self, counter, generation, uid, source = m_source] {
        auto cancelled = [counter, generation] { return counter->load() != generation; };
        std::optional<QString> text = source(uid, cancelled);
        QMetaObject::invokeMethod(qApp, [self, counter, generation, uid, text] {
            // If message 5 is asked for as generation 1 and message 8 as generation 2, the late
            // answer for 5 finds the counter at 2 and leaves the text, veil and timer alone.
            if (!self || counter->load() != generation)
                return;
            self->m_veilTimer.stop();
            self->m_veil->hide();
            self->m_text->setPlainText(text ? *text : L("messageUnavailable", "This message cannot be shown."));
            emit self->messageShown(uid);
        });
    }).detach();
}

void MessageTextPane::blankMessagePane()
{
    ++*m_generation;
    m_uid = 0;
    m_veilTimer.stop();
    m_veil->hide();
    m_text->clear();
}

} // namespace tbv::views
