#pragma once
// The process-wide cache of decoded skin images by resource name (without ":/"). Images are
// implicitly shared, so every layer that shows the same file holds the same pixels. Entries
// stay until the "CLEARCACHE" command; layers keep their own references past that.

#include "vqHXPI/vqQtGUI/render/vqPixmap.h"

#include <boost/container/flat_map.hpp>

#include <QString>

using PixmapCache = boost::container::flat_map<QString, vqPixmap>;

// UI thread only.
PixmapCache& pixmapCache();
// Makes room for at least count entries (the plug-in reserves for its skin up front).
void reservePixmapCache(size_t count);
