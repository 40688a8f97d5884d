/*
 * Keeps the last n characters of a path: n = 7 turns /fw/app.hex into ...app.hex behind the
 * program name.
 */
#include "app/Caption.h"

namespace app {

QString captionForPath(const QString &path, int n)
{
    QString tail;
    if (n > 0)
        tail = n >= path.size() ? path : path.right(n);
    if (n < path.size())
        tail.prepend(QStringLiteral("..."));
    return QStringLiteral("BootLoader -- ") + tail;
}

} // namespace app
