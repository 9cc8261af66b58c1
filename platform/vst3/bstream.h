#pragma once
// IBStream: the byte stream through which hosts hand state to components and controllers.
//
// What Linux hosts do with it: reading and writing share one position; a read past the end
// answers kResultOk with a short count; a host may write several states into one stream, so
// a state need not start at position 0 (never seek to absolute positions of your own).

#include "platform/vst3/funknown.h"

namespace Steinberg {

class IBStream : public FUnknown {
public:
    enum IStreamSeekMode : int32 {
        kIBSeekSet = 0, // absolute
        kIBSeekCur = 1, // relative to the current position
        kIBSeekEnd = 2, // relative to the end
    };

    // numBytesRead / numBytesWritten may be null.
    virtual tresult read(void* buffer, int32 numBytes, int32* numBytesRead = nullptr) = 0;
    virtual tresult write(void* buffer, int32 numBytes, int32* numBytesWritten = nullptr) = 0;
    // result may be null.
    virtual tresult seek(int64 pos, int32 mode, int64* result = nullptr) = 0;
    virtual tresult tell(int64* pos) = 0;

    static constexpr const Uid& iid = iids::IBStream;

protected:
    ~IBStream() = default;
};

// Optional second interface of a stream; never assume a host's stream offers it.
class ISizeableStream : public FUnknown {
public:
    virtual tresult getStreamSize(int64& size) = 0;
    virtual tresult setStreamSize(int64 size) = 0;

    static constexpr const Uid& iid = iids::ISizeableStream;

protected:
    ~ISizeableStream() = default;
};

} // namespace Steinberg
