#pragma once
// The master groove part: holds one groove template (a timing offset for each sixteenth
// step of a 4/4 bar), scales it by a depth and publishes it so that sequencers can shift
// their notes by it. Its template comes from five presets, from an editor's step edits or
// from a decoded groove template block. It makes no sound and no notes.

#include "engine/core/modules/DeclaredModule.h"
#include "engine/core/modules/ModuleDataIds.h"
#include "engine/core/modules/Z6Part.h"

#include <string>

namespace Vesk::Z6 {

class BrakkaMasterGroove : public DeclaredModule<BrakkaMasterGroove, Z6Part> {
public:
    enum Parameter : int32_t {
        AccentDepth,
        GrooveDepth,
        Dummy1,
        Dummy2,
        AccentPattern,
        GroovePattern,
        AccentName,
        GrooveName,
        ParamCount
    };
    static constexpr int32_t kParameterCount = ParamCount;
    static constexpr int32_t kPublicCount = 2;
    static constexpr int32_t kSteps = 16;
    // Data ids beyond the parameter slots.
    static constexpr int32_t kTemplateId = 9;
    static constexpr int32_t kAppliedId = 10;
    static constexpr int32_t kTemplateBlockId = 11;
    static constexpr int32_t kPresetId = 12;
    static constexpr int32_t kCurrentStepId = 13;
    static constexpr int32_t kStepEditId = 14;
    static constexpr int32_t kPresetCount = 5;

    // A groove template block as decoded: loop length in beats and one record per entry.
    struct DecodedEntry {
        float windowStart, played, windowEnd, velocity;
    };
    struct DecodedTemplate {
        uint8_t header[2] = {};
        float loopLength = 0.0f;
        int32_t count = 0;
        DecodedEntry entries[255] = {};
    };

    BrakkaMasterGroove(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo);
    static const Parameters& parameters();

    // Applies at once: the part has no audio, and the sequencers read the groove it publishes.
    void setParameter(int32_t index, float value) override;
    bool setData(int32_t id, const void* data, int32_t length) override;
    const void* getData(int32_t id, int32_t* length) override;

    const float* grooveTemplate() const { return m_template; }
    const float* appliedGroove() const { return m_applied; }
    const std::string& grooveName() const { return m_grooveName; }
    bool modified() const { return m_modified; }

    // Decodes a groove template block into out; false when the block is too short for
    // what it declares or its loop is not a positive length.
    static bool decodeGrooveTemplate(const uint8_t* block, int32_t length, DecodedTemplate& out);
    // Moves steps so that their order in time stays as on the grid; except: a step that may
    // not change (-1 for none).
    static void normalise(float* steps, int32_t except);

    // The content its data blocks take (ModuleDataIds.h).
    static const ModuleDataId kDataIds[];

private:
    void templateChanged();
    void notifyUpdate();
    void applyPreset(int32_t n);
    bool stepEdit(const uint8_t* block, int32_t length);
    void applyDecoded(const DecodedTemplate& decoded);

    float m_template[kSteps];
    float m_editBase[kSteps];
    float m_applied[kSteps] = {};
    float m_copy[kSteps] = {};
    std::string m_accentName;
    std::string m_grooveName = "1/16 Swing";
    bool m_modified = false;
    int32_t m_currentStep = 0;
};

} // namespace Vesk::Z6
