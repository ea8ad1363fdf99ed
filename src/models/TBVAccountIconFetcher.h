#pragma once
// The small picture of a mail account: the site icon of its mail domain. The first request loads the
// domain's home page, takes the icon its LINK elements name (the last one wins) or else the site's
// "/favicon.ico", and keeps the result as PNG in the user defaults ("icon.<domain>"), so that later
// runs show it without any network access. Main thread only; the loads are asynchronous.
//
// Only http and https are fetched (page, icon links and every redirect); each request ends after
// 15 s; a page is read up to 1 MiB, an image up to 256 KiB and 256 x 256 pixels.
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>
#include <vector>

class QNetworkAccessManager;
class QNetworkReply;

namespace tbv {

class MailAccount;
class UserDefaults;

class TBVAccountIconFetcher : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int timeoutMs = 15000;
        qint64 pageBytes = 1024 * 1024;
        qint64 imageBytes = 256 * 1024;
        int imageSide = 256;
    };

    explicit TBVAccountIconFetcher(const std::shared_ptr<MailAccount> &account, QObject *parent = nullptr);
    ~TBVAccountIconFetcher() override;

    // The account's own fetcher: one per account, made on first use and dropped once the account is
    // gone (the account's icon, its fetch with callback and the re-enabling all go through it).
    static TBVAccountIconFetcher *fetcherForAccount(const std::shared_ptr<MailAccount> &account);

    std::shared_ptr<MailAccount> account() const { return m_account.lock(); }
    // Stores the account and clears the icon; fetches at once when the old and new accounts have the
    // same mail domain (ignoring case).
    void setAccount(const std::shared_ptr<MailAccount> &account);

    // The icon, else the one stored for the account's domain (kept once read), else a null image.
    QImage icon();
    void setIcon(const QImage &icon) { m_icon = icon; }

    QImage fetchIcon() { return fetchIconAndCallBack(nullptr, nullptr, false); }
    QImage fetchIconOrDefaultIcon(bool acceptDefaultIcon) { return fetchIconAndCallBack(nullptr, nullptr, acceptDefaultIcon); }
    QImage fetchIconAndCallBack(const char *method, QObject *object) { return fetchIconAndCallBack(method, object, false); }
    // The icon when known; else starts a load (unless one runs or the last attempt failed) and answers
    // the default icon (acceptDefaultIcon) or a null image. `method` of `object` (a slot or invokable
    // without arguments) is called once the icon arrives.
    QImage fetchIconAndCallBack(const char *method, QObject *object, bool acceptDefaultIcon);
    // Allows a new attempt after a failed one.
    void reEnableAccountIconFetcher() { m_attemptFailed = false; }

    // The part of the address after its one "@", or empty.
    static QString accountDomainFromEmailAddress(const QString &address);
    QString accountDomain() const;
    QImage defaultIcon() const;

    QImage readIconFromPrefs() const;
    void writeIconToPrefs(const QImage &icon);

    void addNotification(const char *method, QObject *object);
    void sendIconReadyNotifications();
    void iconReady(const QImage &icon);

    // The home page asked for; default "http://www.<domain>/".
    void setSiteURL(const QUrl &url) { m_siteURL = url; }
    QUrl siteURL() const;
    // The defaults the icons are kept in; default: the account lists' defaults.
    void setDefaults(UserDefaults *defaults) { m_defaults = defaults; }
    void setLimits(const Limits &limits) { m_limits = limits; }

    bool loadingHiddenWebView() const { return m_loading; }
    bool attemptFailed() const { return m_attemptFailed; }
    // Why the last attempt found nothing (for the log and tbvtool).
    QString lastError() const { return m_lastError; }

    static bool isFetchableURL(const QUrl &url);
    // The icon links of a page in document order (REL holding "icon", with an HREF), made absolute
    // against the page's URL; links to anything but http or https are left out.
    static std::vector<QUrl> iconLinks(const QByteArray &html, const QUrl &pageURL);

signals:
    // A load ended, with or without an icon.
    void loadFinished();

private:
    struct Callback {
        QByteArray method;
        QPointer<QObject> object;
    };
    enum class Stage { Page, Link, Favicon };
    // What one request collected: the bytes up to its limit and why it ended.
    struct Transfer {
        QByteArray data;
        bool overflow = false; // more arrived than the limit allows
        bool timedOut = false;
        bool refusedRedirect = false;
    };

    UserDefaults &defaults() const;
    void startLoad();
    void get(const QUrl &url, Stage stage);
    void requestFinished(QNetworkReply *reply, const Transfer &transfer, Stage stage);
    void webViewComplete(const QUrl &pageURL, const QByteArray &page);
    void loadImage(const QUrl &url, Stage stage);
    void imageArrived(const QImage &image, Stage stage);
    void fail(const QString &why);

    std::weak_ptr<MailAccount> m_account;
    QImage m_icon;
    std::vector<Callback> m_callbacks;
    bool m_loading = false;
    bool m_attemptFailed = false;
    QUrl m_pageURL;
    QUrl m_siteURL;
    QString m_lastError;
    UserDefaults *m_defaults = nullptr;
    Limits m_limits;
    std::unique_ptr<QNetworkAccessManager> m_network;
    QPointer<QNetworkReply> m_reply;
};

} // namespace tbv
