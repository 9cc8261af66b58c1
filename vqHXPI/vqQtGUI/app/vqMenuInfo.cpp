/*
 * Answers false to each drawing and sizing request until a subclass overrides it.
 */
#include "vqHXPI/vqQtGUI/app/vqMenuInfo.h"

bool vqMenuInfo::drawFrame(const QStyleOption*, QPainter*) { return false; }
bool vqMenuInfo::drawItem(const QStyleOptionMenuItem*, QPainter*) { return false; }
bool vqMenuInfo::itemSize(const QStyleOptionMenuItem*, QSize, QSize*) { return false; }
