/*
 * Builds the one shared cache on its first use and only ever grows its reserved space.
 */
#include "vqHXPI/vqQtGUI/render/PixmapCache.h"

PixmapCache& pixmapCache()
{
    static PixmapCache cache;
    return cache;
}

void reservePixmapCache(size_t count)
{
    PixmapCache& cache = pixmapCache();
    if (cache.capacity() < count)
        cache.reserve(count);
}
