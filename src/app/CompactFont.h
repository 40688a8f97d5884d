#pragma once

class QWidget;

namespace app {

// The designed sizes assume the compact 11-pixel desktop font of the original
// platform; Qt's larger default would clip captions such as "erase befor prog".
// Set on a window, its controls inherit it.
void useCompactFont(QWidget &window);

} // namespace app
