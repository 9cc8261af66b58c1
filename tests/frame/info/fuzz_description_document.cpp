// Feeds arbitrary bytes as the description document to its readers: the information
// object, the VST_IDS reader and the class id parser. None may crash or read out of bounds.

#include "frame/info/BrightfoldInitObject.h"
#include "frame/vst3/VstIds.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    static const QString path = dir.filePath("PluginConfig.xml");
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return 0;
        file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size));
    }
    {
        CBrightfoldInitObject info(path);
        (void)info.getProductID();
    }
    veskVst::fillClassIdentityFrom(path);
    (void)veskVst::readVstIdsValueFrom(path, "IsSynthEffect");
    return 0;
}
