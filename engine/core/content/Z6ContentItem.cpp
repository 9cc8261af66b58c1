/*
 * Owns an item's name and bytes, and on the last release either reports to the owner or deletes
 * the item.
 */
#include "engine/core/content/Z6ContentItem.h"

#include "engine/core/content/ContentStore.h"

#include <cstring>

namespace Vesk::Z6 {

Z6ContentItem::Z6ContentItem(const char* path, uint8_t* data_, uint32_t size_, IContentStore* manager)
    : data(data_), size(size_), owner(manager)
{
    setName(path);
}

Z6ContentItem::~Z6ContentItem()
{
    delete[] name;
    delete[] data;
}

void Z6ContentItem::setName(const char* path)
{
    char* copy = nullptr;
    if (path) {
        const size_t n = std::strlen(path);
        copy = new char[n + 1];
        std::memcpy(copy, path, n + 1);
    }
    // The old name goes only after the copy is made, so path may point into the current name.
    delete[] name;
    name = copy;
}

void Z6ContentItem::release(Z6ContentItem* item)
{
    if (!item)
        return;
    if (--item->referenceCount > 0)
        return;
    if (item->owner)
        item->owner->itemDropped();
    else
        delete item;
}

} // namespace Vesk::Z6
