// Fuzzes the preset reader: any bytes either are refused or give a content object that the
// writer writes and the reader reads back to the same chunks and values.
#include "frame/presets/PresetFile.h"
#include "framework/FourCC.h"

#include <QBuffer>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

std::unique_ptr<veskRsqData> readAll(QByteArray bytes)
{
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    veskRsqReader reader(vesk::fourCC("Zuna"));
    std::unique_ptr<veskRsqData> content(reader.read(buffer));
    if (!content && reader.errorString().isEmpty())
        std::abort();
    return content;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::unique_ptr<veskRsqData> first = readAll(
        QByteArray(reinterpret_cast<const char*>(data), static_cast<int>(size)));
    if (!first)
        return 0;

    QByteArray written;
    {
        QBuffer buffer(&written);
        buffer.open(QIODevice::WriteOnly);
        veskRsqWriter writer(vesk::fourCC("Zuna"));
        if (!writer.write(*first, buffer))
            std::abort();
    }
    std::unique_ptr<veskRsqData> second = readAll(written);
    if (!second || second->chunks != first->chunks || second->values.size() != first->values.size())
        std::abort();
    // Compared as bits: a value that is not a number must come back as the same bits.
    if (!first->values.empty()
        && std::memcmp(second->values.data(), first->values.data(), first->values.size() * sizeof(float)) != 0)
        std::abort();
    return 0;
}
