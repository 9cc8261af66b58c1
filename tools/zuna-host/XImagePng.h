#pragma once
// Writes an X11 image as an 8-bit RGB PNG file, for the editor screenshots of zuna-host and
// of the X11 suite's probe; each grabs its own pixels.

#include <X11/Xlib.h>

#include <string>

namespace zunahost {

// The image's pixels, each channel scaled from its mask's range to 0..255. False when the
// file cannot be written.
bool writeXImagePng(const std::string& path, XImage* image);

} // namespace zunahost
