#pragma once
// The strip of styled header text above a displayed message: modern (subject and date, sender and
// relative time, and with the twisty open the recipient lines) or antique (a column of labels with the
// values beside them). Values always go in as text, never as markup. It also shows the sender's
// picture from the contacts store, highlights a search string and scales its fonts with the message
// text. Each time its height may have changed it emits expandHeaders() (and posts
// "MessagePaneExpandHeaders"), so that the message view lays itself out again.
#include "models/TBVMessage.h"
#include "platform/NotificationCenter.h"

#include <QPair>
#include <QTextEdit>

#include <memory>

class QToolButton;

namespace tbv::shell {
class ConfigWindowController;
}

namespace tbv::views {

class MessagePaneConfigView;

class MessageHeadersView : public QTextEdit {
    Q_OBJECT
public:
    static constexpr qreal sNiceSpace = 4.0;
    static constexpr qreal sNiceMargin = 13.0;
    static constexpr qreal sTBVIconWidth = 32.0;
    static constexpr qreal sSenderPicWidth = 48.0;

    explicit MessageHeadersView(QWidget *parent = nullptr);
    ~MessageHeadersView() override;

    void displayHeaders(const TBVMessagePtr &message);
    void blankHeaders();
    TBVMessagePtr message() const { return m_message; }
    void setTextSizeMultiplier(double multiplier);
    double textSizeMultiplier() const { return m_multiplier == 0 ? 1.0 : m_multiplier; }
    void setSearchString(const QString &string);
    // How often the search string occurs in the headers shown (they are highlighted too).
    int searchMatchCount() const;
    QString searchString() const { return m_searchString; }
    // The message's full headers arrived: redisplays once when something shown has appeared.
    void reloadHeadersCallback();
    // How many times the headers arrived and changed what is shown (tests).
    int redisplaysFromCallback() const { return m_callbackRedisplays; }

    bool modernStyle() const;
    bool twistyOpen() const;
    void clickTwisty();
    QToolButton *twisty() const { return m_twisty; }
    QToolButton *senderPicture() const { return m_senderPicture; }
    QToolButton *configButton() const { return m_configButton; }
    // The pane's configuration panel, made on first use; opening it while open does nothing. It
    // unfolds over the dimmed window with its top at the view's and its right edge 1 point past it.
    shell::ConfigWindowController *configWindowController();
    MessagePaneConfigView *configView();
    void openConfigWindow();
    void configWindowClosed();
    void animateOneFrame(float alpha);
    QString senderIdentifier() const { return m_senderIdentifier; }
    // The height the text needs (0 while blank).
    int preferredHeight() const;

    // Header values (strings, address maps with "ADDRESS" and "COMMENT", lists of either) as text.
    static QString convertAddressHeaderToString(const QVariant &value);
    // Each "<address>" (brackets included) of a comma-separated list: start and end offsets.
    static QList<QPair<int, int>> outlineEmailAddresses(const QString &text);
    static QStringList antiqueHeaderKeysArray();
    // The headers of the Viewing pane's own list ("Custom") that a style does not show already,
    // given the ones it does; none while the registered list is chosen.
    static QStringList customHeaderNames(const QStringList &shown);

signals:
    void expandHeaders();
    // The configuration button was clicked (the panel opens from it).
    void configRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void displayModernHeaders(const TBVMessagePtr &m, qreal dateAt);
    void displayAntiqueHeaders(const TBVMessagePtr &m, qreal eolAt);
    void applyTruncation();
    void applySearchHighlight();
    void fitHeight();
    void announce();
    void openSenderContact();
    std::optional<QString> headerText(const TBVMessagePtr &m, const QString &name);

    QToolButton *m_twisty = nullptr;
    QToolButton *m_configButton = nullptr;
    QToolButton *m_senderPicture = nullptr;
    std::unique_ptr<shell::ConfigWindowController> m_configWindowController;
    TBVMessagePtr m_message;
    bool m_callbackDone = false;
    bool m_hasPicture = false;
    QString m_senderIdentifier;
    double m_multiplier = 0;
    QString m_searchString;
    int m_callbackRedisplays = 0;
    int m_lastWidth = -1;
    ScopedObserver m_fontObserver;
    ScopedObserver m_detailObserver;
};

} // namespace tbv::views
