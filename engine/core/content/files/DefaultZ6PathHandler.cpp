/*
 * Opens files for reading straight through stdio, while the other two methods decline, leaving the
 * path unchanged and the folder null.
 */
#include "engine/core/content/files/DefaultZ6PathHandler.h"

#include "engine/core/content/files/Z6File_stdio.h"

namespace Vesk::Z6 {

bool DefaultZ6PathHandler::relativizePath(char*, int32_t) { return false; }

Z6File* DefaultZ6PathHandler::openFile(const char* path) { return Z6File_stdio::open(path, false); }

const char* DefaultZ6PathHandler::getFolder(const char*) { return nullptr; }

} // namespace Vesk::Z6
