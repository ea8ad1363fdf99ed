#pragma once
// Mac OS Roman texts of classic files, converted through Qt's "macintosh" codec.
#include <QString>
#include <string>

namespace tbv::macfiles {

QString fromMacRoman(const std::string &bytes);
// Characters without a Mac OS Roman form become '?'.
std::string toMacRoman(const QString &text);

} // namespace tbv::macfiles
