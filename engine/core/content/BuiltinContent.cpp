/*
 * Finds a carried-in content file by scanning the generated table linearly; the match is exact, so
 * case and separators must agree.
 */
#include "engine/core/content/BuiltinContent.h"

#include <cstring>

namespace Vesk::Z6 {

const BuiltinContentFile* findBuiltinContent(const char* path)
{
    if (!path)
        return nullptr;
    int32_t count = 0;
    const BuiltinContentFile* files = builtinContentFiles(count);
    for (int32_t i = 0; i < count; ++i)
        if (std::strcmp(files[i].path, path) == 0)
            return &files[i];
    return nullptr;
}

} // namespace Vesk::Z6
