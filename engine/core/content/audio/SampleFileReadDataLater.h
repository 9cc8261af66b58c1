#pragma once
// Reads an audio file's chunks but not its sample data: it notes where the data lies, how
// long it is and whether its bytes must be swapped, for readers that fetch the data
// themselves piece by piece.

#include "engine/core/content/audio/SampleFile.h"

namespace Vesk::Z6 {

class SampleFileReadDataLater : public SampleFile {
public:
    bool dataFound() const { return m_found; }
    int32_t dataPosition() const { return m_dataPosition; }
    int32_t dataLength() const { return m_dataLength; }
    bool swapBytes() const { return m_swap; }

protected:
    bool readData(int32_t position, int32_t length) override;

private:
    bool m_found = false;
    int32_t m_dataPosition = 0;
    int32_t m_dataLength = 0;
    bool m_swap = false;
};

} // namespace Vesk::Z6
