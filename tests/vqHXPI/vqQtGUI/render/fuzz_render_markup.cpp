// Fuzzes the render mark-up reader and the knob value-text formatter with form texts.
// Whatever the text, a layer writes a form that reads back to the same form, and value
// texts are produced without reading past the format.
#include "vqHXPI/vqQtGUI/render/RenderData.h"
#include "vqHXPI/vqQtGUI/core/ValueStringRequester.h"

#include <QString>

#include <cstdint>
#include <cstdlib>

namespace {

class EchoRequester : public ValueStringRequester {
public:
    QString getValueText(const QString& format, double) override { return format; }
};

void roundTrip(const RenderData& layer)
{
    const QString written = layer.serialize();
    RenderData copy;
    if (copy.parse(written, true) != written.size() || copy.serialize() != written)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<int>(size));

    // One parse per fresh layer: a command text never meets a layer set to prerender.
    RenderData withHeader;
    const int end = withHeader.parse(text, true);
    if (end < -1 || end > text.size())
        std::abort();
    roundTrip(withHeader);

    RenderData items;
    items.parse(text, false);
    roundTrip(items);

    EchoRequester requester;
    for (double value : {0.0, 0.37, 1.0}) {
        formatWidgetValueText(text, value, &requester);
        formatWidgetValueText(text, value, nullptr);
    }
    return 0;
}
