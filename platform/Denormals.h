#pragma once
// Flush-to-zero and denormals-are-zero for the audio thread. Recursive filters that decay
// into the denormal range otherwise cost tens of times more per sample. The project
// builds without -ffast-math, so the mode is set here, at run time, around the audio work:
//
//     void process(...) { platform::ScopedNoDenormals noDenormals; ... }
//
// The previous control word is restored on scope exit, so a host's own setting survives.

#if defined(__SSE__) || defined(__x86_64__)
#include <xmmintrin.h>
#define ZUNA_HAVE_MXCSR 1
#endif

namespace platform {

class ScopedNoDenormals {
public:
    ScopedNoDenormals() noexcept
    {
#ifdef ZUNA_HAVE_MXCSR
        m_saved = _mm_getcsr();
        _mm_setcsr(m_saved | kFlushToZero | kDenormalsAreZero);
#endif
    }
    ~ScopedNoDenormals()
    {
#ifdef ZUNA_HAVE_MXCSR
        _mm_setcsr(m_saved);
#endif
    }
    ScopedNoDenormals(const ScopedNoDenormals&) = delete;
    ScopedNoDenormals& operator=(const ScopedNoDenormals&) = delete;

    // True when the calling thread currently flushes denormals (both bits set).
    static bool active() noexcept
    {
#ifdef ZUNA_HAVE_MXCSR
        return (_mm_getcsr() & (kFlushToZero | kDenormalsAreZero)) == (kFlushToZero | kDenormalsAreZero);
#else
        return false;
#endif
    }

private:
    static constexpr unsigned kFlushToZero = 0x8000;      // MXCSR.FZ
    static constexpr unsigned kDenormalsAreZero = 0x0040; // MXCSR.DAZ
    unsigned m_saved = 0;
};

} // namespace platform
