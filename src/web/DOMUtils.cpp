/*
 * Reads and changes the document of a page by building JavaScript as text and passing it to
 * MessagePage::runIsolated, whose result comes back in a callback. Link tagging takes two scripts
 * with C++ between them: the first collects text nodes, linkRangesForText decides where links go,
 * and the second builds them. Both scripts share window.__tbvTextNodes, so the nodes' order must
 * stay the same from one to the other. The other page methods need one script each, and any value
 * put into a script has to be a valid JavaScript literal first.
 */
#include "web/DOMUtils.h"

#include "web/MessagePage.h"

#include "core/Log.h"
#include "core/StringAdditions.h"
#include "core/TBVPrefs.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace tbv::web {

namespace {

// Turns text into a quoted JavaScript literal by letting the JSON writer do the escaping.
// QJsonDocument holds only arrays and objects, so the text goes in as a one-element array and the
// brackets are cut off again: a"b becomes ["a\"b"] and then "a\"b", quotes included.
QString jsString(const QString &text)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact)).mid(1).chopped(1);
}

bool allowedScheme(const QString &url)
{
    for (const char *scheme : {"http://", "https://", "ftp://", "mailto:"})
        if (url.startsWith(QLatin1String(scheme), Qt::CaseInsensitive))
            return true;
    return false;
}

} // namespace

int DOMUtils::taggingBailOutDelay()
{
    // Counted in whole seconds by the collecting script, which stops once the floored seconds
    // exceed it: with 2, the walk goes on until 3 full seconds have passed. A static local holds
    // it, so a changed preference has no effect in a running program.
    static const int delay = int(TBVPrefs::integerForKey(QStringLiteral("taggingBailOutDelay")));
    return delay;
}

QList<DOMUtils::LinkRange> DOMUtils::linkRangesForText(const QString &original)
{
    QString text = original;
    // One character replaces one character, so every offset found in this copy also holds in the
    // original. The apply script relies on that, since it cuts the node's own text at these
    // offsets; QString and JavaScript both count UTF-16 units.
    text.replace(QChar(0xa0), u' ');
    QList<QPair<QString, QString>> wanted; // found text, href
    for (const QString &address : extractEmailAddresses(text).value_or(QStringList()))
        wanted.append({address, QStringLiteral("mailto:") + address});
    for (const QString &url : extractURLs(text).value_or(QStringList())) {
        if (url.contains(QLatin1String("://"))) {
            if (url.startsWith(QLatin1String("x-tbv-"), Qt::CaseInsensitive) || !allowedScheme(url))
                continue;
            wanted.append({url, url});
        } else if (url.startsWith(QLatin1String("ftp."), Qt::CaseInsensitive)) {
            wanted.append({url, QStringLiteral("ftp://") + url});
        } else {
            wanted.append({url, QStringLiteral("http://") + url});
        }
    }
    QList<LinkRange> ranges;
    for (const auto &pair : wanted) {
        const QString &found = pair.first; // a structured binding cannot be captured by every compiler
        const QString &href = pair.second;
        if (found.isEmpty())
            continue;
        for (qsizetype from = 0;;) {
            const qsizetype at = text.indexOf(found, from, Qt::CaseInsensitive);
            if (at < 0)
                break;
            // Ranges are half open, so two links that merely touch do not overlap.
            const bool overlaps = std::any_of(ranges.cbegin(), ranges.cend(), [&](const LinkRange &r) {
                return at < r.start + r.length && r.start < at + found.size();
            });
            if (!overlaps) {
                ranges.append({at, found.size(), href});
                break;
            }
            from = at + 1;
        }
    }
    // The ranges were added with addresses first, not by position. The apply script moves a single
    // cursor forward through the text and would lose or repeat text if they came unsorted.
    std::sort(ranges.begin(), ranges.end(), [](const LinkRange &a, const LinkRange &b) { return a.start < b.start; });
    return ranges;
}

// Works in two rounds because finding addresses is C++ code and the nodes live in the page. If the
// time limit ends the walk early, the nodes collected until then are still linked. The number
// passed to done counts changed text nodes, not links.
void DOMUtils::tagURLsAndEmailAddresses(MessagePage *page, std::function<void(int)> done)
{
    QElapsedTimer timer;
    timer.start();
    // 1: the text nodes outside links, in document order, until the time limit.
    const QString collect = QStringLiteral(R"JS(
(function (delay) {
  var start = Date.now(), nodes = [], texts = [];
  function walk(node) {
    for (var c = node.firstChild; c; c = c.nextSibling) {
      if (c.nodeName === 'A' || c.nodeName === 'SCRIPT' || c.nodeName === 'STYLE') continue;
      if (c.nodeName === '#text') {
        nodes.push(c);
        if (nodes.length % 100 === 0 && Math.floor((Date.now() - start) / 1000) > delay) return false;
      }
      if (c.firstChild && walk(c) === false) return false;
    }
    return true;
  }
  if (document.body) walk(document.body);
  window.__tbvTextNodes = nodes;
  for (var i = 0; i < nodes.length; ++i) texts.push(nodes[i].data);
  return texts;
})(%1)
)JS").arg(taggingBailOutDelay());
    // The page may be destroyed before the script answers. The guard notices that, and in that
    // case the second script is not run and done is not called.
    QPointer<QObject> guard(page);
    page->runIsolated(collect, [guard, done, timer](const QVariant &result) {
        MessagePage *alive = MessagePage::living(guard);
        if (!alive)
            return;
        const QVariantList texts = result.toList();
        QJsonObject plan;
        for (int i = 0; i < texts.size(); ++i) {
            const QList<LinkRange> ranges = linkRangesForText(texts[i].toString());
            if (ranges.isEmpty())
                continue;
            QJsonArray list;
            for (const LinkRange &r : ranges)
                list.append(QJsonArray{int(r.start), int(r.length), r.href});
            // The key is the node's index in window.__tbvTextNodes, and nodes without links are
            // left out. Text node 3 with a link at 5 of length 7 becomes {"3":[[5,7,href]]}.
            plan.insert(QString::number(i), list);
        }
        // 2: each planned node becomes text and links made with DOM calls.
        const QString apply = QStringLiteral(R"JS(
(function (plan) {
  var nodes = window.__tbvTextNodes || [], count = 0;
  Object.keys(plan).forEach(function (key) {
    var node = nodes[+key];
    if (!node || !node.parentNode || !(node.parentNode instanceof HTMLElement)) return;
    var text = node.data, at = 0, frag = document.createDocumentFragment();
    function spaced(t) { return t.replace(/  /g, ' \u00a0'); }
    plan[key].forEach(function (r) {
      if (r[0] > at) frag.appendChild(document.createTextNode(spaced(text.substring(at, r[0]))));
      var a = document.createElement('a');
      a.setAttribute('href', r[2]);
      a.textContent = text.substr(r[0], r[1]);
      frag.appendChild(a);
      at = r[0] + r[1];
    });
    if (at < text.length) frag.appendChild(document.createTextNode(spaced(text.substring(at))));
    node.parentNode.replaceChild(frag, node);
    ++count;
  });
  window.__tbvTextNodes = null;
  return count;
})(%1)
)JS").arg(QString::fromUtf8(QJsonDocument(plan).toJson(QJsonDocument::Compact)));
        // Runs even with an empty plan, because this script also drops the stored node list and
        // its answer is what leads to done.
        alive->runIsolated(apply, [done, timer, total = texts.size()](const QVariant &count) {
            TBVLog("tagging = %d ms for %d elements", int(timer.elapsed()), int(total));
            if (done)
                done(count.toInt());
        });
    });
}

// Looks at up to three siblings before each blockquote for a DIV or a text ending in "wrote:",
// "writes:", "crit :" or "crit:". A DIV gets the class added, once only. Bare text is wrapped in a
// font element together with the inline nodes before it, so that a name in bold or a linked
// address is marked too; a run of more than six nodes is left alone as ordinary text.
void DOMUtils::tagBlockquoteHeaders(MessagePage *page, std::function<void()> done)
{
    static const QString script = QStringLiteral(R"JS(
(function () {
  var mark = 'x-tbv-quotation-header';
  function isText(n) { return n && n.nodeType === 3; }
  function is(n, tag) { return n && n.nodeType === 1 && n.nodeName.toUpperCase() === tag; }
  function attribution(t) {
    return /:$/.test(t) && (/wrote:$/.test(t) || /writes:$/.test(t) || /crit :$/.test(t) || /crit:$/.test(t));
  }
  var quotes = Array.prototype.slice.call(document.getElementsByTagName('blockquote'));
  quotes.forEach(function (q) {
    var p1 = q.previousSibling, p2 = p1 && p1.previousSibling, p3 = p2 && p2.previousSibling;
    var element = null, text = null;
    if (is(p1, 'DIV')) element = p1;
    else if (is(p1, 'BR') && is(p2, 'DIV')) element = p2;
    else if (is(p1, 'BR') && isText(p2) && is(p3, 'DIV')) element = p3;
    else if (isText(p1)) text = p1;
    else if (isText(p2)) text = p2;
    else if (isText(p3)) text = p3;
    else return;
    if (element) {
      if (!attribution(element.innerText || '')) return;
      var cls = element.className || '';
      if (cls.indexOf(mark) >= 0) return;
      element.className = cls ? cls + ' ' + mark : mark;
      return;
    }
    var data = text.data;
    while (data.length > 7 && /[\t\n\r ]$/.test(data)) data = data.substring(0, data.length - 1);
    if (!attribution(data)) return;
    var run = [text];
    for (var n = text.previousSibling; n; n = n.previousSibling) {
      if (!(isText(n) || is(n, 'A') || is(n, 'B') || is(n, 'I') || is(n, 'U') || is(n, 'SPAN'))) break;
      if (run.length === 6) return;
      run.unshift(n);
    }
    var parent = text.parentNode;
    if (!(parent instanceof HTMLElement)) return;
    var font = document.createElement('font');
    font.className = mark;
    parent.insertBefore(font, run[0]);
    run.forEach(function (node) { font.appendChild(node); });
  });
  return true;
})()
)JS");
    page->runIsolated(script, [done](const QVariant &) {
        if (done)
            done();
    });
}

// Moves each link's children in front of it before removing it, so the visible text stays. The
// loop counts down because the list from getElementsByTagName is live and shrinks with each
// removal; counting up would skip links.
void DOMUtils::removeXTBVLinks(MessagePage *page, std::function<void()> done)
{
    page->runIsolated(QStringLiteral(R"JS(
(function () {
  var links = document.getElementsByTagName('a');
  for (var i = links.length - 1; i >= 0; --i) {
    var a = links[i], href = a.getAttribute('href') || '';
    if (href.indexOf('x-tbv-') !== 0) continue;
    while (a.firstChild) a.parentNode.insertBefore(a.firstChild, a);
    a.parentNode.removeChild(a);
  }
  return true;
})()
)JS"), [done](const QVariant &) {
        if (done)
            done();
    });
}

// Unlike the other callbacks, done is called without a test, so it must be set.
void DOMUtils::findElementWithID(MessagePage *page, const QString &id, std::function<void(bool)> done)
{
    page->runIsolated(QStringLiteral("!!document.getElementById(%1)").arg(jsString(id)), [done](const QVariant &v) { done(v.toBool()); });
}

// Both values go in with a single arg call, so an id that contains %2 is not taken for a
// placeholder.
void DOMUtils::clearElementWithID(MessagePage *page, const QString &id, bool deleteElement, std::function<void()> done)
{
    // Every element with the id: removed, or its id cleared so that the next one is reached.
    page->runIsolated(QStringLiteral(R"JS(
(function (id, remove) {
  for (var e = document.getElementById(id), guard = 0; e && guard < 100000; e = document.getElementById(id), ++guard) {
    if (remove) e.parentNode.removeChild(e); else e.removeAttribute('id');
  }
  return true;
})(%1, %2)
)JS").arg(jsString(id), deleteElement ? QStringLiteral("true") : QStringLiteral("false")),
                      [done](const QVariant &) {
                          if (done)
                              done();
                      });
}

// The HTML form works on a clone of the selected ranges, so unwrapping the "x-tbv-" links there
// leaves the page itself untouched.
void DOMUtils::getSelection(MessagePage *page, bool asHTML, std::function<void(const QString &)> done)
{
    const QString script = asHTML ? QStringLiteral(R"JS(
(function () {
  var s = window.getSelection();
  if (!s || s.rangeCount === 0 || s.isCollapsed) return '';
  var box = document.createElement('div');
  for (var i = 0; i < s.rangeCount; ++i) box.appendChild(s.getRangeAt(i).cloneContents());
  var links = box.getElementsByTagName('a');
  for (var j = links.length - 1; j >= 0; --j) {
    var a = links[j];
    if ((a.getAttribute('href') || '').indexOf('x-tbv-') !== 0) continue;
    while (a.firstChild) a.parentNode.insertBefore(a.firstChild, a);
    a.parentNode.removeChild(a);
  }
  return box.innerHTML;
})()
)JS")
                                  : QStringLiteral("window.getSelection() ? window.getSelection().toString() : ''");
    page->runIsolated(script, [done](const QVariant &v) { done(v.toString()); });
}

// The flag on window makes a second call for the same document harmless, as only one listener is
// added. That listener climbs from the hovered node to the nearest link, so an image inside a link
// counts as well.
void DOMUtils::installLinkHover(MessagePage *page)
{
    page->runIsolated(QStringLiteral(R"JS(
(function () {
  if (window.__tbvHover) return;
  window.__tbvHover = true;
  document.addEventListener('mouseover', function (e) {
    for (var n = e.target; n; n = n.parentNode) {
      if (n.nodeName === 'A' && n.href) {
        var own = n.getAttribute('href').indexOf('x-tbv-') === 0;
        if (!(own && n.title)) n.title = n.href;
        n.removeAttribute('target');
        return;
      }
    }
  }, true);
})()
)JS"));
}

QString DOMUtils::cleanNonBreakingSpacesInText(const QString &text, bool isHTMLSource)
{
    QString copy = text;
    return copy.replace(QChar(0xa0), isHTMLSource ? QStringLiteral("&nbsp;") : QStringLiteral(" "));
}

} // namespace tbv::web
