#pragma once
#include <QString>

namespace app {

// "BootLoader -- " + the last n characters of path, "..." in front when cut.
QString captionForPath(const QString &path, int n);

} // namespace app
