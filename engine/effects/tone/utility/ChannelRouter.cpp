/*
 * Copies inputs to six outputs by a table of source numbers, m_source, and updates the flags to
 * match. The route rule writes the table when process applies pending changes or prepare applies
 * all of them; process then reads a full frame, writes the outputs from it and derives the layout
 * bits from the same table.
 */
#include "engine/effects/tone/utility/ChannelRouter.h"

#include "engine/core/modules/ProcessFlags.h"
#include "framework/ParameterType.h"

namespace Vesk::Z6 {

namespace {

// The order of the names is the numbering used below: 0 is Off and 1 to 6 are inputs 0 to 5, as in
// x and present.
const vqParameterTypeString s_source("Off|Left|Right|Ls|Rs|Center|LFE");

} // namespace

const ChannelRouter::Parameters& ChannelRouter::parameters()
{
    // Each output copies the input of its step (0 silence).
    constexpr auto route = [](ChannelRouter& m, int32_t index, float x) { m.m_source[index] = s_source.toStep(x); };
    static constexpr Parameters kList{
        Param(OutL, "OutL", "Left", &s_source, 1.0f / 6.0f).law(route).appliedThrough(&s_source),
        Param(OutR, "OutR", "Right", &s_source, 1.0f / 3.0f).law(route).appliedThrough(&s_source),
        Param(OutLs, "OutLs", "Left Surround", &s_source, 0.5f).law(route).appliedThrough(&s_source),
        Param(OutRs, "OutRs", "Right Surround", &s_source, 2.0f / 3.0f).law(route).appliedThrough(&s_source),
        Param(OutC, "OutC", "Center", &s_source, 5.0f / 6.0f).law(route).appliedThrough(&s_source),
        Param(OutLFE, "OutLFE", "LFE", &s_source, 1.0f).law(route).appliedThrough(&s_source),
    };
    return kList;
}

ChannelRouter::ChannelRouter(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    : DeclaredModule(parent, streamInfo)
{
}

bool ChannelRouter::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Effect::prepare(info);
    applyAll();
    return true;
}

void ChannelRouter::process(float** inputs, float** outputs, int32_t frames, uint32_t* flags, int32_t offset)
{
    applyPending();
    if (!flags || frames <= 0 || offset < 0 || !inputs || !outputs)
        return;
    // Six non-null buffers are needed on both sides even if the layout uses fewer; otherwise the
    // block is left untouched, flags included.
    for (int c = 0; c < 6; ++c)
        if (!inputs[c] || !outputs[c])
            return;
    if (*flags & ProcessFlag::InputSilent) {
        *flags |= ProcessFlag::OutputSilent;
        // The buffers are not written on this path, and the layout bits stay as they came.
        return;
    }
    *flags &= ~ProcessFlag::OutputSilent;
    int32_t source[6];
    for (int c = 0; c < 6; ++c)
        source[c] = m_source[c];
    for (int32_t n = offset; n < offset + frames; ++n) {
        float x[7];
        x[0] = 0.0f; // silence: any block length, no buffer of its own
        for (int c = 0; c < 6; ++c)
            x[c + 1] = inputs[c][n];
        for (int c = 0; c < 6; ++c)
            outputs[c][n] = x[source[c]];
    }
    // Which groups now carry a channel that was there: L and R always, the rears, the centre
    // and the LFE by the incoming layout bits.
    const uint32_t in = *flags;
    // A channel absent from the incoming layout does not count, though its samples are still
    // copied.
    auto present = [in](int32_t s) {
        switch (s) {
        case 1:
        case 2: return true;
        case 3:
        case 4: return (in & 0x100000u) != 0;
        case 5: return (in & 0x200000u) != 0;
        case 6: return (in & 0x400000u) != 0;
        default: return false;
        }
    };
    uint32_t layout = 0;
    // The two rears share one bit, so one present source is enough.
    if (present(source[2]) || present(source[3]))
        layout |= 0x100000u;
    // With a plain stereo input, a centre fed from Left sets this bit, while one fed from Center
    // leaves it clear.
    if (present(source[4]))
        layout |= 0x200000u;
    if (present(source[5]))
        layout |= 0x400000u;
    *flags = (*flags & ~ProcessFlag::LayoutMask) | layout;
}

} // namespace Vesk::Z6
