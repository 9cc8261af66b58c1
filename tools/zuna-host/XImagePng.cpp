/*
 * Converts an X11 image of any channel masks into tightly packed 8-bit RGB rows, top row first,
 * and hands them to the PNG writer, whose result it returns.
 */
#include "tools/zuna-host/XImagePng.h"

#include "tools/zuna-host/PngFile.h"

#include <X11/Xutil.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zunahost {

bool writeXImagePng(const std::string& path, XImage* image)
{
    const int w = image->width;
    const int h = image->height;
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * static_cast<size_t>(h) * 3);
    auto channel = [](unsigned long pixel, unsigned long mask) {
        if (!mask)
            return uint8_t(0);
        int shift = 0;
        // Ends only because a zero mask returned above.
        while (!((mask >> shift) & 1))
            ++shift;
        // The channel's largest value, given a mask of adjacent bits. Mask 0x07E0 gives shift 5
        // and max 63, so a field of 31 becomes 31 * 255 / 63 = 125.
        const unsigned long max = mask >> shift;
        return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
    };
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const unsigned long pixel = XGetPixel(image, x, y);
            uint8_t* out = &rgb[(static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)) * 3];
            out[0] = channel(pixel, image->red_mask);
            out[1] = channel(pixel, image->green_mask);
            out[2] = channel(pixel, image->blue_mask);
        }
    return writeRgbPng(path, w, h, rgb);
}

} // namespace zunahost
