#pragma once
// Additions to the toolkit's views used by several windows.
class QComboBox;

namespace tbv::shell {

// Sizes a pop-up to fit its items, then makes it as wide as its current title plus the room of its
// frame and arrows (58 points), keeping its place and height, so the pop-up follows the chosen title
// (the rule editor's pop-ups).
void sizeToReallyFit(QComboBox *popUp);

} // namespace tbv::shell
