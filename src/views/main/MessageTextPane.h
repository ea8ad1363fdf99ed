#pragma once
// The message pane until the message view takes its place: one selected message shows its emitted
// text, fetched off the GUI thread; a veil says it is loading when that takes over a second; none or
// several selected messages blank it.
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

namespace tbv::views {

class MessageTextPane : public QWidget
{
    Q_OBJECT
public:
    // Runs on a worker thread; cancelled() turns true once another message is asked for.
    using TextSource = std::function<std::optional<QString>(qint64 uid, const std::function<bool()> &cancelled)>;
    explicit MessageTextPane(QWidget *parent = nullptr);
    ~MessageTextPane() override;

    static void setDefaultTextSource(TextSource source);
    void setTextSource(TextSource source) { m_source = std::move(source); }

    void displayMessage(qint64 uid);
    void blankMessagePane();
    qint64 displayedUid() const { return m_uid; }
    QString text() const { return m_text->toPlainText(); }
    bool veiled() const { return !m_veil->isHidden(); }
    QPlainTextEdit *textView() const { return m_text; }

signals:
    void messageShown(qint64 uid);

private:
    TextSource m_source;
    QPlainTextEdit *m_text;
    QLabel *m_veil;
    QTimer m_veilTimer;
    qint64 m_uid = 0;
    std::shared_ptr<std::atomic<quint64>> m_generation = std::make_shared<std::atomic<quint64>>(0);
};

} // namespace tbv::views
