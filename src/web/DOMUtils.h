#pragma once
// Work on the document of a loaded message or compose page, done by our scripts in the page's
// isolated world (the page's own scripts never run): links made from web and mail addresses in the
// text (with DOM calls, only http, https, ftp and mailto), attribution lines before quotations
// marked "x-tbv-quotation-header", link hover tool tips, internal "x-tbv-" links unwrapped, elements
// by id, the selection. Results come through callbacks on the GUI thread.
#include <QList>
#include <QString>

#include <functional>

namespace tbv::web {

class MessagePage;

class DOMUtils {
public:
    struct LinkRange {
        qsizetype start = 0;
        qsizetype length = 0;
        QString href;
        bool operator==(const LinkRange &) const = default;
    };
    // Where links go in a text: mail addresses first, then URLs (a bare host gains "http://", one
    // starting "ftp." gains "ftp://"); "x-tbv-" and other schemes stay text; case-insensitive, each
    // at its first occurrence outside earlier links.
    static QList<LinkRange> linkRangesForText(const QString &text);

    static void tagURLsAndEmailAddresses(MessagePage *page, std::function<void(int linkedNodes)> done = {});
    static void tagBlockquoteHeaders(MessagePage *page, std::function<void()> done = {});
    static void removeXTBVLinks(MessagePage *page, std::function<void()> done = {});
    static void findElementWithID(MessagePage *page, const QString &id, std::function<void(bool found)> done);
    static void clearElementWithID(MessagePage *page, const QString &id, bool deleteElement, std::function<void()> done = {});
    // The selection as HTML (asHTML) or as plain text; empty when there is none.
    static void getSelection(MessagePage *page, bool asHTML, std::function<void(const QString &)> done);
    // Hovered links show their real address as tool tip (the system's own "x-tbv-" links with a
    // title keep theirs) and never open a named window.
    static void installLinkHover(MessagePage *page);
    static QString cleanNonBreakingSpacesInText(const QString &text, bool isHTMLSource);
    // The preference taggingBailOutDelay, read once.
    static int taggingBailOutDelay();
};

} // namespace tbv::web
