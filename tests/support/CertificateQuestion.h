#pragma once
// A send refused on the test servers' wrong-host certificate, answered as a person would: the
// certificate question with Trust (or Cancel the first time, then Trust), the failure alert with
// Try Again. What was shown is collected; anything asking on and on is cancelled.
#include "cclient-ext/TlsTrust.h"
#include "shell/Alerts.h"
#include "support/EventLoop.h"
#include "support/Peers.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <chrono>

namespace tbv::test {

inline QString certificateQuestion()
{
    return QStringLiteral("The certificate of %1 could not be verified").arg(QString::fromLatin1(peers::kHost));
}

// Answers every alert into shown; cancelFirst cancels the first certificate question.
inline void answerCertificateQuestion(QStringList &shown, bool cancelFirst)
{
    shell::Alerts::setHandlerForTesting([&shown, cancelFirst](const shell::AlertRequest &r) {
        shown << r.messageText;
        if (shown.size() > 6)
            return int(shell::AlertAlternateReturn); // Cancel whatever asks on and on
        if (r.messageText == certificateQuestion()) // Cancel is the default button, Trust the other
            return int(cancelFirst && shown.count(certificateQuestion()) == 1 ? shell::AlertDefaultReturn
                                                                              : shell::AlertAlternateReturn);
        return int(shell::AlertDefaultReturn); // Try Again
    });
}

// What a person sees: the question alone, or the question, the failure after Cancel and the question
// again after Try Again.
inline QStringList expectedCertificateAlerts(bool cancelFirst)
{
    return cancelFirst ? QStringList{certificateQuestion(), QStringLiteral("Failed to Send Email"), certificateQuestion()}
                       : QStringList{certificateQuestion()};
}

// The next run starts from a certificate not yet trusted.
inline void forgetCertificateTrust()
{
    tls::unpinCertificate(peers::kHost);
    tls::forgetRejectedCertificates();
}

// After a send answered as above: its window goes (closed() holds), the person saw what they should,
// and the sink holds the one message with this subject. The sink and the trust are cleared for the
// next run. Callers wrap it in ASSERT_NO_FATAL_FAILURE.
template <class Closed>
void expectSentAfterTheQuestion(Closed closed, const QStringList &shown, bool cancelFirst, const QString &subject)
{
    EXPECT_TRUE(pumpUntil(closed, std::chrono::seconds(60))) << "sent, the window closes: " << shown.join(u'|').toStdString();
    EXPECT_EQ(shown, expectedCertificateAlerts(cancelFirst)) << shown.join(u'|').toStdString();
    const QList<peers::SinkMessage> sink = peers::waitForSinkMessages(1);
    ASSERT_EQ(sink.size(), 1);
    EXPECT_TRUE(sink.first().data.contains(subject.toUtf8()));
    peers::clearSink();
    forgetCertificateTrust();
}

} // namespace tbv::test
