/*
 * Picks an embedded sample set by divisibility of the sample rate, reads it whole and passes it to
 * the cabinet in two setData calls. Every check comes before the first call, so a failure leaves
 * the cabinet untouched.
 */
#include "frame/organ/CabinetResponses.h"

#include "framework/DSPInterfaces.h"

#include <QByteArray>
#include <QFile>

#include <cstdint>

namespace organ {

const char* const kResponses44k = ":/IRs/Leslie760_64x1024_44_1k.pcm";
const char* const kResponses48k = ":/IRs/Leslie760_64x1024_48k.pcm";

QString impulseResponseResource(float sampleRate)
{
    // Truncated like the host's integer rate; out-of-range floats give no set.
    if (!(sampleRate > -2147483648.0f && sampleRate < 2147483648.0f))
        return QString();
    // The fraction is dropped before the remainder tests: 44100.7 counts as 44100, and 88200 also
    // takes the 44.1 kHz set.
    const int32_t rate = static_cast<int32_t>(sampleRate);
    if (rate % 44100 == 0)
        return QString::fromLatin1(kResponses44k);
    if (rate % 48000 == 0)
        return QString::fromLatin1(kResponses48k);
    return QString();
}

bool loadImpulseResponses(veskPlugin::IDSPInterface* cabinet, float sampleRate)
{
    if (!cabinet)
        return false;
    const QString name = impulseResponseResource(sampleRate);
    if (name.isEmpty())
        return false;
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray bytes = file.readAll();
    file.close();
    const qint64 responseBytes = qint64(kImpulseResponseCount) * qint64(sizeof(float));
    // One float for each of 64 responses makes 256 bytes, so 262144 bytes pass and give 65536
    // floats, 1024 per response.
    if (bytes.isEmpty() || bytes.size() % responseBytes != 0)
        return false;
    bytes.detach();
    const int32_t floats = static_cast<int32_t>(bytes.size() / qint64(sizeof(float)));
    // The buffer dies when this function returns.
    cabinet->setData(kCabinetResponsesData, bytes.constData(), floats);
    // The count travels as the data value itself.
    cabinet->setData(kCabinetCountData, reinterpret_cast<const void*>(static_cast<intptr_t>(kImpulseResponseCount)), 8);
    return true;
}

} // namespace organ
