#pragma once
// Key equivalents as the menus are described (Command, Option, Shift, Control plus a character),
// mapped once onto Qt: Command becomes Ctrl, Option becomes Alt, Control becomes Meta.
#include <QKeySequence>
#include <QString>

namespace tbv {

enum KeyModifier : unsigned {
    kCommandKey = 1u << 0,
    kShiftKey = 1u << 1,
    kOptionKey = 1u << 2,
    kControlKey = 1u << 3,
};

Qt::KeyboardModifiers qtModifiers(unsigned modifiers);
unsigned keyModifiersFromQt(Qt::KeyboardModifiers modifiers);
// An empty key gives an empty sequence. Letters are matched without regard to case.
QKeySequence keyEquivalent(const QString &key, unsigned modifiers);

} // namespace tbv
