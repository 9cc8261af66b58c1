// The rotary cabinet per 256-sample block at 44.1 and 48 kHz, with the scalar and the
// AVX2/FMA horn filters, at 96 and 192 kHz (the core between the rate conversion), and the
// four-window FIR kernel and the rate conversion on their own.
#include "framework/StreamInfo.h"
#include "organ/chain/CabinetFir.h"
#include "organ/chain/CabinetResampler.h"
#include "organ/chain/Convolver.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QFile>

#include <cstdint>
#include <memory>
#include <vector>

namespace {

// The size of each timed block and also the maximum block size announced to the cabinet; the
// resampler's buffers are sized from it too.
constexpr int32_t kBlock = 256;

// A linear congruential generator that starts from 1 on every call, so equal counts give identical
// samples and a longer buffer begins with the shorter one. The top 24 bits fit a float exactly: 0
// gives -0.5 and 16777215 gives just under 0.5.
std::vector<float> noise(size_t count)
{
    std::vector<float> out(count);
    uint32_t state = 1;
    for (float& s : out) {
        state = state * 1664525u + 1013904223u;
        s = static_cast<float>(state >> 8) / 16777216.0f - 0.5f;
    }
    return out;
}

// A null kernel means the processor cannot run it, and the run is reported as skipped before any
// set-up. Otherwise the cabinet gets its stream, responses, kernel and speed, in that order, ahead
// of the loop, so only the per-block work is timed.
void cabinetBlock(benchmark::State& state, float rate, organ::CabinetFir4 kernel)
{
    if (!kernel) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    veskPlugin::vqStreamInfo stream;
    stream.setSampleRate(rate);
    stream.setMaxBlockSize(kBlock);
    organ::Convolver cabinet(nullptr, &stream);
    cabinet.prepare(&stream);
    // Whole multiples of 44100 take the 44.1 kHz responses and other rates the 48 kHz set: 96000 %
    // 44100 is 7800 and 192000 % 44100 is 15600, so both land on the second file.
    QFile file(static_cast<int32_t>(rate) % 44100 == 0 ? QStringLiteral(":/IRs/Leslie760_64x1024_44_1k.pcm")
                                                       : QStringLiteral(":/IRs/Leslie760_64x1024_48k.pcm"));
    if (!file.open(QIODevice::ReadOnly)) {
        state.SkipWithError("no embedded responses");
        return;
    }
    const QByteArray bytes = file.readAll();
    // The length is a count of four-byte values, not of bytes. The byte array stays alive until
    // the timed loop is over.
    cabinet.setData(organ::Convolver::kResponsesData, bytes.constData(), static_cast<int32_t>(bytes.size() / 4));
    // The count 64 travels as the pointer's own value; it is not the address of a number and must
    // not be read through.
    cabinet.setData(organ::Convolver::kResponseCountData, reinterpret_cast<const void*>(intptr_t(64)), 8);
    cabinet.setFirKernel(kernel);
    cabinet.setParameter(organ::Convolver::Speed, 1.0f);

    // Sixty-four blocks, or 16384 samples. Being a whole number of blocks, it lets the read
    // position wrap cleanly: after 16128 comes 0, and the copy never passes the end.
    const std::vector<float> source = noise(kBlock * 64);
    std::vector<float> left(kBlock), right(kBlock);
    size_t at = 0;
    for (auto _ : state) {
        // The cabinet writes over its input, so both channels are filled afresh for each block;
        // otherwise it would be fed its own output. The two copies are part of the measured time.
        std::copy(source.begin() + static_cast<long>(at), source.begin() + static_cast<long>(at + kBlock),
                  left.begin());
        std::copy(left.begin(), left.end(), right.begin());
        float* io[2] = {left.data(), right.data()};
        uint32_t flags = 0;
        cabinet.process(io, io, kBlock, &flags, 0);
        benchmark::DoNotOptimize(left.data());
        at = (at + kBlock) % source.size();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}

// Turns a missing instruction set into a null pointer, which the benchmarks test before calling;
// the AVX2 function is thus never run on a processor without it.
organ::CabinetFir4 avx2() { return organ::cabinetFirHasAvx2() ? organ::cabinetFir4Avx2 : nullptr; }

void BM_Cabinet44kScalar(benchmark::State& s) { cabinetBlock(s, 44100.0f, organ::cabinetFir4Scalar); }
void BM_Cabinet44kAvx2(benchmark::State& s) { cabinetBlock(s, 44100.0f, avx2()); }
void BM_Cabinet48kScalar(benchmark::State& s) { cabinetBlock(s, 48000.0f, organ::cabinetFir4Scalar); }
void BM_Cabinet48kAvx2(benchmark::State& s) { cabinetBlock(s, 48000.0f, avx2()); }
BENCHMARK(BM_Cabinet44kScalar);
BENCHMARK(BM_Cabinet44kAvx2);
BENCHMARK(BM_Cabinet48kScalar);
BENCHMARK(BM_Cabinet48kAvx2);
void BM_Cabinet96kAvx2(benchmark::State& s) { cabinetBlock(s, 96000.0f, avx2()); }
void BM_Cabinet192kAvx2(benchmark::State& s) { cabinetBlock(s, 192000.0f, avx2()); }
BENCHMARK(BM_Cabinet96kAvx2);
BENCHMARK(BM_Cabinet192kAvx2);

// One stretch of 128 samples through the four windows (the time shown is per stretch).
void firKernel(benchmark::State& state, organ::CabinetFir4 kernel)
{
    if (!kernel) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    const int32_t length = static_cast<int32_t>(state.range(0));
    // The windows begin at offsets 1, 1027, 2050 and 3072, which leave remainders 1, 3, 2 and 0
    // when divided by four, so the kernel meets four different alignments. The last window has
    // 1027 values behind its start, which bounds the length that can be given.
    const std::vector<float> data = noise(4096 + 3);
    // The kernel is handed a pointer to element length - 1, so there are length - 1 earlier
    // samples for the first output to look back on, and room ahead for the 128 positions of the
    // stretch.
    const std::vector<float> input = noise(length + 128);
    const float* windows[4] = {data.data() + 1, data.data() + 1024 + 3, data.data() + 2048 + 2, data.data() + 3072};
    std::vector<float> out(4 * 128);
    for (auto _ : state) {
        kernel(windows, length, input.data() + length - 1, 128, out.data());
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the 128 input positions once, although each yields four outputs, one per window.
    state.SetItemsProcessed(state.iterations() * 128);
}
void BM_Fir4Scalar(benchmark::State& s) { firKernel(s, organ::cabinetFir4Scalar); }
void BM_Fir4Avx2(benchmark::State& s) { firKernel(s, avx2()); }
// 128 is a multiple of eight, while 140 is 17 groups of eight and four over, so a length that does
// not fill whole eight-float vectors is timed as well.
BENCHMARK(BM_Fir4Scalar)->Arg(128)->Arg(140);
BENCHMARK(BM_Fir4Avx2)->Arg(128)->Arg(140);

} // namespace

// The rate conversion alone: a 256-sample block of the stream down to the core and the core's
// samples back up, at factor x 48 kHz, in the lanes as the processor runs them and as they run
// without AVX.
void resampler(benchmark::State& state, bool withoutAvx)
{
    const auto factor = static_cast<int32_t>(state.range(0));
    organ::CabinetResampler conversion;
    conversion.configure(factor, 48000.0, withoutAvx);
    const std::vector<float> source = noise(kBlock);
    // The returned block can be longer than the one sent: at factor 3, 256 samples span 86 core
    // samples at most, and those expand to 258. The outputs therefore have factor extra places.
    std::vector<float> coreL(kBlock), coreR(kBlock), left(kBlock + factor), right(kBlock + factor);
    for (auto _ : state) {
        int32_t first = 0;
        // The number of core samples comes from the call, since 256 is not divisible by every
        // factor, and exactly that number goes back up.
        const int32_t cores = conversion.down(source.data(), source.data(), kBlock, 1e-8f, coreL.data(), coreR.data(),
                                              &first);
        conversion.up(coreL.data(), coreR.data(), cores, 1e-8f, left.data(), right.data());
        benchmark::DoNotOptimize(left.data());
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
void BM_Resampler(benchmark::State& s) { resampler(s, false); }
void BM_ResamplerWithoutAvx(benchmark::State& s) { resampler(s, true); }
BENCHMARK(BM_Resampler)->Arg(2)->Arg(3)->Arg(4);
BENCHMARK(BM_ResamplerWithoutAvx)->Arg(2)->Arg(3)->Arg(4);
