/*
 * Decides whether a stored account or server value fits its key, and keeps the list of settings
 * that had to be ignored. accountValueProblem looks up the kind of value a key needs and tests the
 * value against it, giving a reason in words or an empty text. The caller passes a finished
 * message to noteIgnoredSetting, which logs it and appends it to s_noted unless the same text is
 * already there. s_lock guards that list, and ignoredSettings hands out a copy.
 */
#include "models/IgnoredSettings.h"

#include "models/ModelLog.h"
#include "platform/Localized.h"

#include <climits>
#include <mutex>

namespace tbv {

namespace {

std::mutex s_lock;
QStringList s_noted;

enum class Kind { Unchecked, Text, Number, Flag, Data, Dictionary };

// The kind follows from the key alone. A key in none of the lists is Unchecked, so
// accountValueProblem accepts whatever it holds; a new setting needs an entry here to be checked.
Kind kindOf(const QString &key)
{
    static const QStringList numbers{"accountType", "smtpServerID", "objectID", "maximumMailAgeInDays",
                                     "junkMailAction", "signatureID", "serverPort", "secureConnectionType",
                                     "updateInboxInterval"};
    static const QStringList flags{"leaveMessagesOnServer", "deleteFromServerWhenMoved", "deleteOldMessages",
                                   "active", "signatureIsValid", "useAuthentication"};
    if (numbers.contains(key))
        return Kind::Number;
    if (flags.contains(key))
        return Kind::Flag;
    if (key == QLatin1String("rtfdSignature"))
        return Kind::Data;
    if (key == QLatin1String("specialFolderAssignments"))
        return Kind::Dictionary;
    static const QStringList texts{"name", "serverAddress", "username", "emailAddress", "fullName", "signature",
                                   "userNameSpace"};
    return texts.contains(key) ? Kind::Text : Kind::Unchecked;
}

// What a stored value is, in words.
QString described(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::QString: return L("settingIsText", "text");
    case QMetaType::Bool: return L("settingIsFlag", "a yes or no");
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt: case QMetaType::ULongLong:
    case QMetaType::Double: return L("settingIsNumber", "a number");
    case QMetaType::QByteArray: return L("settingIsData", "data");
    case QMetaType::QVariantMap: return L("settingIsDictionary", "a dictionary");
    case QMetaType::QVariantList: case QMetaType::QStringList: return L("settingIsList", "a list");
    case QMetaType::QDateTime: return L("settingIsDate", "a date");
    default: return QString::fromLatin1(value.typeName());
    }
}

// Writes the whole number the value stands for to number and says whether there is one. A flag is
// refused, as QMetaType::Bool falls to the default branch.
bool isInteger(const QVariant &value, qint64 *number)
{
    bool ok = false;
    switch (value.typeId()) {
    case QMetaType::Int: case QMetaType::LongLong: case QMetaType::UInt:
        *number = value.toLongLong();
        return true;
    case QMetaType::ULongLong:
        *number = value.toLongLong(&ok);
        // An unsigned value beyond the signed range turns negative when converted, so the sign
        // test refuses it.
        return ok && *number >= 0;
    case QMetaType::Double:
        *number = qint64(value.toDouble());
        // The round trip refuses fractions: 5.0 gives 5 and passes, 5.5 also gives 5 but differs
        // from the original.
        return double(*number) == value.toDouble();
    case QMetaType::QString: // typed by hand into the file
        *number = value.toString().trimmed().toLongLong(&ok);
        return ok;
    default:
        return false;
    }
}

bool isFlag(const QVariant &value)
{
    if (value.typeId() == QMetaType::Bool)
        return true;
    qint64 number = 0;
    if (value.typeId() != QMetaType::QString)
        return isInteger(value, &number) && (number == 0 || number == 1);
    static const QStringList words{"YES", "NO", "TRUE", "FALSE", "1", "0"};
    return words.contains(value.toString().trimmed().toUpper());
}

} // namespace

QString accountValueProblem(const QString &key, const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return {};
    qint64 number = 0;
    switch (kindOf(key)) {
    case Kind::Unchecked:
        return {};
    case Kind::Number:
        if (!isInteger(value, &number))
            return L("settingWantsNumber", "%1 where a number belongs").arg(described(value));
        // 0 is what the Accounts pane stores for an empty port field: the protocol's default.
        if (key == QLatin1String("serverPort") && (number < 0 || number > 65535))
            return L("settingWantsPort", "%1 is not a port (one from 1 to 65535)").arg(number);
        // The records hold these numbers as int, so a value that only fits 64 bits must stop here.
        // A port outside its range was already answered by the test above.
        if (number < INT_MIN || number > INT_MAX)
            return L("settingNumberTooLarge", "%1 is too large").arg(number);
        return {};
    case Kind::Flag:
        return isFlag(value) ? QString() : L("settingWantsFlag", "%1 where a yes or no belongs").arg(described(value));
    case Kind::Data:
        return value.typeId() == QMetaType::QByteArray || value.typeId() == QMetaType::QString
                   ? QString()
                   : L("settingWantsData", "%1 where data belongs").arg(described(value));
    case Kind::Dictionary:
        return value.typeId() == QMetaType::QVariantMap
                   ? QString()
                   : L("settingWantsDictionary", "%1 where a dictionary belongs").arg(described(value));
    case Kind::Text:
        // A whole number is accepted as text, since a user name such as 12345 may be stored as a
        // number and QVariant can turn it into a string.
        return value.typeId() == QMetaType::QString || isInteger(value, &number)
                   ? QString()
                   : L("settingWantsText", "%1 where text belongs").arg(described(value));
    }
    return {};
}

void noteIgnoredSetting(const QString &text)
{
    {
        std::lock_guard lock(s_lock);
        // The whole message is compared, so the same key in two differently named accounts is
        // noted twice.
        if (s_noted.contains(text))
            return;
        s_noted << text;
    }
    // Logged after the block has released s_lock, so writing the log does not hold up other
    // threads.
    TBV_MODEL_LOG("%s", qUtf8Printable(text));
}

QStringList ignoredSettings()
{
    std::lock_guard lock(s_lock);
    return s_noted;
}

} // namespace tbv
