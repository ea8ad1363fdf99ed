/*
 * Translates modifier bits to Qt's flags and back, and combines them with a key into a shortcut.
 * The two modifier functions must stay mirror images, or a shortcut would change on a round trip.
 */
#include "platform/KeyEquivalent.h"

namespace tbv {

Qt::KeyboardModifiers qtModifiers(unsigned m)
{
    Qt::KeyboardModifiers q;
    if (m & kCommandKey)
        q |= Qt::ControlModifier;
    if (m & kShiftKey)
        q |= Qt::ShiftModifier;
    if (m & kOptionKey)
        q |= Qt::AltModifier;
    if (m & kControlKey)
        q |= Qt::MetaModifier;
    return q;
}

unsigned keyModifiersFromQt(Qt::KeyboardModifiers q)
{
    unsigned m = 0;
    if (q & Qt::ControlModifier)
        m |= kCommandKey;
    if (q & Qt::ShiftModifier)
        m |= kShiftKey;
    if (q & Qt::AltModifier)
        m |= kOptionKey;
    if (q & Qt::MetaModifier)
        m |= kControlKey;
    return m;
}

QKeySequence keyEquivalent(const QString &key, unsigned modifiers)
{
    if (key.isEmpty())
        return {};
    const QKeySequence base(key.toUpper());
    if (base.isEmpty())
        return {};
    // Only the first key of the parsed text is used, without modifiers of its own: "s" with
    // Command and Shift gives Ctrl+Shift+S.
    return QKeySequence(QKeyCombination(qtModifiers(modifiers), base[0].key()));
}

} // namespace tbv
