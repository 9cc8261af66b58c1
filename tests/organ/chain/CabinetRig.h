#pragma once
// A rotary cabinet prepared at a rate with the embedded impulse responses, and a renderer.

#include "framework/StreamInfo.h"
#include "organ/chain/Convolver.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace cabinetrig {

inline QByteArray embeddedResponses(float rate)
{
    const bool base44 = static_cast<int32_t>(rate) % 44100 == 0;
    QFile file(base44 ? QStringLiteral(":/IRs/Leslie760_64x1024_44_1k.pcm")
                      : QStringLiteral(":/IRs/Leslie760_64x1024_48k.pcm"));
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

inline const void* countValue(intptr_t n) { return reinterpret_cast<const void*>(n); }

struct Stereo {
    std::vector<float> left, right;
};

class Cabinet {
public:
    explicit Cabinet(float rate, bool load = true, int32_t maximumBlock = 1024)
    {
        stream.setSampleRate(rate);
        stream.setMaxBlockSize(maximumBlock);
        cabinet = std::make_unique<organ::Convolver>(nullptr, &stream);
        cabinet->prepare(&stream);
        if (load)
            loadResponses(rate);
    }

    // What the organ's DSP does after each prepare.
    bool loadResponses(float rate)
    {
        const QByteArray bytes = embeddedResponses(rate);
        if (bytes.isEmpty())
            return false;
        return cabinet->setData(organ::Convolver::kResponsesData, bytes.constData(),
                                static_cast<int32_t>(bytes.size() / 4))
               && cabinet->setData(organ::Convolver::kResponseCountData, countValue(64), 8);
    }

    bool prepareAt(float rate)
    {
        stream.setSampleRate(rate);
        return cabinet->prepare(&stream);
    }

    void set(int32_t index, float value) { cabinet->setParameter(index, value); }

    // Renders in blocks; flags are given to each block as they are (the silent-input bit).
    Stereo render(const std::vector<float>& left, const std::vector<float>& right, int32_t block = 256,
                  uint32_t flags = 0)
    {
        Stereo out{left, right};
        const int32_t frames = static_cast<int32_t>(left.size());
        for (int32_t at = 0; at < frames; at += block) {
            float* ins[2] = {out.left.data(), out.right.data()};
            uint32_t f = flags;
            cabinet->process(ins, ins, std::min(block, frames - at), &f, at);
            lastFlags = f;
        }
        return out;
    }
    Stereo render(const std::vector<float>& mono, int32_t block = 256) { return render(mono, mono, block); }

    veskPlugin::vqStreamInfo stream;
    std::unique_ptr<organ::Convolver> cabinet;
    uint32_t lastFlags = 0;
};

} // namespace cabinetrig
