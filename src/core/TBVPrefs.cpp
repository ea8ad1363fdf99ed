#include "core/TBVPrefs.h"

#include "core/DesktopGui.h"
#include "core/Log.h"
#include "platform/UserDefaults.h"

#include <mutex>

namespace tbv {

namespace {

struct Defaults {
    QVariantMap values;
    QString proportional;
    QString monospace;
};

// The desktop's fonts where there is a desktop to ask; generic families otherwise.
void chooseFonts(Defaults &d)
{
    desktop::chooseFontFamilies(&d.proportional, &d.monospace);
    if (d.proportional.isEmpty())
        d.proportional = QStringLiteral("Sans Serif");
    if (d.monospace.isEmpty())
        d.monospace = QStringLiteral("Monospace");
}

const Defaults &defaults()
{
    static Defaults d;
    static std::once_flag once;
    std::call_once(once, [] {
        chooseFonts(d);
        auto b = [](bool v) { return QVariant(v); };
        auto i = [](qint64 v) { return QVariant(v); };
        auto f = [](double v) { return QVariant(v); };
        d.values = {
            {QStringLiteral("ShowHeadersInModernStyle"), b(true)},
            {QStringLiteral("FixedWidthForPlainTextEnabled"), b(true)},
            {QStringLiteral("SmoothScrollingInMessagePane"), b(true)},
            {QStringLiteral("UseSelectionForReplyButton"), b(true)},
            {QStringLiteral("SummaryContentNumberOfLines"), i(3)},
            {QStringLiteral("SummaryContentNumberOfLinesAsLastSetByUser"), i(3)},
            {QStringLiteral("UseAppleSummaryServices"), b(false)},
            {QStringLiteral("SmallFontSizeForSummaryContent"), b(true)},
            {QStringLiteral("QuickReplyCopyAllRecipients"), b(false)},
            {QStringLiteral("QuickReplyQuoteOriginalText"), b(true)},
            {QStringLiteral("RedirectCopyToSentFolder"), b(false)},
            // Scrambles the earlier product's stored passwords (its files only ever hold them scrambled).
            {QStringLiteral("KerrowpostPasswordKey"), QStringLiteral("Quennick Kerrowpost")},
            {QStringLiteral("ColorQuotedTextEnabled"), b(true)},
            {QStringLiteral("folderPaneBgColor"), desktop::colorValue(QStringLiteral("#ffffffff"))},
            {QStringLiteral("MailboxFont"), d.proportional},
            {QStringLiteral("MailboxFontSize"), f(11.0)},
            {QStringLiteral("MessageListFont"), d.proportional},
            {QStringLiteral("MessageListFontSize"), f(12.0)},
            {QStringLiteral("MessageFont"), d.proportional},
            {QStringLiteral("MessageFontSize"), f(13.0)},
            {QStringLiteral("PlainTextFont"), d.monospace},
            {QStringLiteral("PlainTextFontSize"), f(11.0)},
            {QStringLiteral("CursorPlacement"), i(100)},
            {QStringLiteral("useSummaryLayoutStyle"), b(false)},
            {QStringLiteral("useSmallMailboxIcons"), b(false)},
            {QStringLiteral("useGraphsForMessageSizes"), b(false)},
            {QStringLiteral("taggingBailOutDelay"), i(3)},
        };
    });
    return d;
}

// Stored values are property-list values only: a colour goes in as its text.
QVariant storable(const QVariant &value)
{
    if (const QString text = desktop::colorText(value); !text.isNull())
        return text;
    return value;
}

} // namespace

void TBVPrefs::initializePrefs()
{
    (void)defaults();
}

QVariantMap TBVPrefs::defaultValues()
{
    return defaults().values;
}

QString TBVPrefs::proportionalFontName()
{
    return defaults().proportional;
}

QString TBVPrefs::monospaceFontName()
{
    return defaults().monospace;
}

QVariant TBVPrefs::objectForKey(const QString &key)
{
    initializePrefs();
    QVariant v = UserDefaults::standard().object(key);
    if (v.isValid())
        return v;
    v = defaults().values.value(key);
    if (!v.isValid())
        TBVLog("***Pref without default value: %s", qPrintable(key));
    return v;
}

QString TBVPrefs::stringForKey(const QString &key)
{
    const QVariant v = objectForKey(key);
    if (const QString text = desktop::colorText(v); !text.isNull())
        return text;
    return v.toString();
}

qint64 TBVPrefs::integerForKey(const QString &key)
{
    return UserDefaults::toInteger(objectForKey(key));
}

double TBVPrefs::floatForKey(const QString &key)
{
    return objectForKey(key).toDouble();
}

bool TBVPrefs::boolForKey(const QString &key)
{
    return UserDefaults::toBool(objectForKey(key));
}

void TBVPrefs::setObject(const QVariant &value, const QString &key)
{
    UserDefaults &d = UserDefaults::standard();
    d.setObject(key, storable(value));
    if (!d.synchronize())
        TBVLog("Preferences could not be saved (key %s)", qPrintable(key));
}

QVariant TBVPrefs::resetObjectForKey(const QString &key)
{
    initializePrefs();
    const QVariant v = defaults().values.value(key);
    setObject(v, key);
    return v;
}

} // namespace tbv
