/*
 * Changes only size and stretch on a copy of the window's own font.
 */
#include "app/CompactFont.h"

#include <QFont>
#include <QWidget>

namespace app {

void useCompactFont(QWidget &window)
{
    QFont compact = window.font();
    compact.setPixelSize(11);
    compact.setStretch(QFont::SemiCondensed);
    window.setFont(compact);
}

} // namespace app
