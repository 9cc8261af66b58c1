#pragma once
// What the processor running us offers beyond the build's baseline (x86-64 with SSE2), asked
// once per process. Kernels built for a wider instruction set with
// __attribute__((target(...))) are chosen by these at run time.

namespace platform {

#if defined(__x86_64__) || defined(__i386__)
inline bool cpuHasAvx()
{
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx") != 0;
    }();
    return yes;
}

inline bool cpuHasAvx2()
{
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return yes;
}

// AVX2 together with fused multiply-add: kernels that fuse their multiplies with adds.
inline bool cpuHasAvx2Fma()
{
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
    }();
    return yes;
}
// AVX-512 with its double-word and quad-word forms (whole 64-bit products among them).
inline bool cpuHasAvx512Dq()
{
    static const bool yes = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
    }();
    return yes;
}
#else
inline bool cpuHasAvx() { return false; }
inline bool cpuHasAvx2() { return false; }
inline bool cpuHasAvx2Fma() { return false; }
inline bool cpuHasAvx512Dq() { return false; }
#endif

} // namespace platform
