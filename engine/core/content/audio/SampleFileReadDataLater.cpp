/*
 * Settles where the sample data lies and in which byte order, without reading it, so a caller can
 * fetch it later.
 */
#include "engine/core/content/audio/SampleFileReadDataLater.h"

#include "engine/core/content/audio/Sample.h"

namespace Vesk::Z6 {

bool SampleFileReadDataLater::readData(int32_t position, int32_t length)
{
    // The first data chunk wins, and later ones leave the noted values alone.
    if (m_found)
        return true;
    int32_t code = m_sample->dataCode;
    if (code == 0 || m_sample->channels == 0) {
        setMessage("Unknown data format");
        return false;
    }
    m_swap = m_fileBigEndian != m_hostBigEndian;
    // A negative code means the opposite byte order: -16 becomes 16 with the swap flag flipped.
    if (code < 0) {
        m_swap = !m_swap;
        code = -code;
    }
    m_sample->dataCode = static_cast<int8_t>(code);
    m_dataPosition = position;
    m_dataLength = length;
    m_found = true;
    m_haveData = true;
    return true;
}

} // namespace Vesk::Z6
