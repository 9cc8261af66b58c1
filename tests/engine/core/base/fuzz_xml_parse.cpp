// Parses arbitrary bytes as an engine XML text, writes what was read and parses that again.
#include "engine/core/base/XmlTree.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

using namespace Vesk::Z6;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy: the parser must not rely on a terminator after the text.
    std::vector<char> text(data, data + size);
    XmlNode* root = xmlParse(text.data(), static_cast<int64_t>(size));
    if (!root)
        return 0;
    for (const XmlNode* c = root->firstChild; c; c = c->nextSibling) {
        float value = 0;
        xmlParseFloat(c->value, value);
        xmlIsTrue(c);
    }
    int32_t length = 0;
    char* written = xmlWriteDocument(root, &length, "UTF-8");
    if (written) {
        if (XmlNode* again = xmlParse(written, length)) {
            if (std::strcmp(again->name, root->name) != 0)
                __builtin_trap();
            xmlDeleteTree(again);
        } else {
            __builtin_trap(); // what the writer wrote must read back
        }
        xmlFreeText(written);
    }
    xmlDeleteTree(root);
    return 0;
}
