#include "frame/organ/ZunaDSP.h"

#include "edition/Edition.h"

#include "frame/assignments/InstanceAssignments.h"
#include "frame/info/QtApplicationSetup.h"
#include "frame/router/Router.h"
#include "framework/StreamInfo.h"
#include "frame/organ/CabinetResponses.h"
#include "organ/voice/OrganPartEngine.h"
#include "organ/voice/VortaGlobalIds.h"
#include "organ/voice/VortaPartIds.h"
#include "engine/core/patch/PartRecord.h"
#include "framework/FourCC.h"

#include <QDir>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

const vqParameterInfo kDspParameters[organ::kDspParameterCount] = {
    {organ::kScannerPower, "CVPower", 0, 0.0f, "Scanner", &organ::scannerPowerType(), nullptr, 0, "Scanner"},
    {organ::kScannerMode, "Vibrato", 0, 1.0f, "Scanner Mode", &organ::scannerModeType(), nullptr, 0, "ScnMode"},
};

// Fixed engine set-up of the organ part: (engine part, id, value), in this order. Part 1 is
// the drawbar voice on the first bank of tables, part 2 an effect-only element with the
// scanner vibrato and chorus as its insert effect.
struct EngineSetting {
    int32_t part;
    int32_t id;
    float value;
};
constexpr EngineSetting kEngineSetup[] = {
    {1, vorta::DrawbarId::ToneBank, 0.0f},
    {1, vorta::PartId::PartType, 0.1f}, // the drawbar part
    {1, vorta::PartId::AmpPeakVelocity, 0.5f},
    {1, vorta::PartId::FilterType, 0.0f},
    {1, vorta::PartId::Muted, 0.0f},
    {2, vorta::PartId::PartType, 0.0f},          // the effect part
    {2, vorta::EffectPartId::InsertType, 0.42f}, // the scanner
    {2, vorta::EffectPartId::ScannerRate, 0.5f},
    {2, vorta::EffectPartId::ScannerDepth, 0.5f},
    {2, vorta::PartId::Muted, 0.0f},
    {0, vorta::Global::PercussionGain, 0.75f},
    {1, vorta::PartId::AmpAttack, 0.0f},
    {1, vorta::PartId::FilterAttack, 0.0f},
    {0, vorta::Global::ControllerSlot7, 0.0f},
    {0, vorta::Global::ControllerSlot9, 0.0f},
    {0, vorta::Global::ControllerSlot5, 0.0f},
};
constexpr int32_t kScannerPart = 2;
constexpr int32_t kScannerModeId = vorta::EffectPartId::ScannerMode;
constexpr int32_t kActiveEngineParts = 2;

// The scanner effect's mode value for V1, C1, V2, C2, V3, C3; 0.5 is off.
constexpr float kScannerModes[6] = {0.333f, 0.666f, 0.166f, 0.833f, 0.0f, 1.0f};
constexpr float kScannerOff = 0.5f;

const int32_t kCabinetLightData = 29;
constexpr float kSilence = 1e-5f; // -100 dBFS
const int32_t kInputMeterData = 2;

// Where the bank listing goes when its switch is on: the product's cache folder, never the
// host's working folder.
std::FILE* openBankListing()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (folder.isEmpty())
        return nullptr;
    const QString dir = folder + QLatin1Char('/') + veskPlugin::productOrganisation() + QLatin1Char('/')
                        + veskPlugin::productApplicationName();
    if (!QDir().mkpath(dir))
        return nullptr;
    return std::fopen(QDir(dir).filePath(QStringLiteral("content.txt")).toLocal8Bit().constData(), "w");
}

} // namespace

const char* const ZunaDSP::PartTypes[4] = {"PlexoPart", "AudioInput", "LeslieAmp", "Convolver"};

ZunaDSP::ZunaDSP(Router* router, Router* secondRouter, veskPlugin::IDSPParentInterface* parent,
                 veskPlugin::IStreamInfoInterface* streamInfo)
    : CBrightfoldDSP(parent, streamInfo)
{
    m_modules.dsp = this;
    if (m_patch) {
        // Parts are known by their type: a part whose module could not be built is left out
        // of the patch, and the ones after it move up.
        for (int32_t i = 0; i < m_patch->getPartCount(); ++i) {
            const char* type = m_patch->getPartTypeName(i);
            vqDSP* module = m_patch->getPartModule(i);
            if (!type || !module)
                continue;
            for (int32_t m = 0; m < 4; ++m)
                if (!m_modules.parts[m] && std::strcmp(type, PartTypes[m]) == 0)
                    m_modules.parts[m] = module;
        }
        setPatch(0, m_patch);
    }

    setupParameters(kDspParameters, organ::kDspParameterCount, organ::kDspParameterCount);

    if (router)
        publishHostParameters(router);
    if (secondRouter && secondRouter != router)
        publishHostParameters(secondRouter);

    m_organEngine = dynamic_cast<organ::IOrganPartEngine*>(organPart());
    if (m_organEngine)
        setUpOrganEngine(m_organEngine);

    for (int32_t i = 0; i < organ::kDspParameterCount; ++i) {
        vqDSP::setParameter(i, getParameter(i));
        applyScanner();
    }
}

ZunaDSP::~ZunaDSP() = default;

void ZunaDSP::setUpOrganEngine(organ::IOrganPartEngine* engine)
{
    // Without banks the part has no tables to make either.
    if (edition::soundsOrgan() && engine->loadBankContainer() && engine->bankListingEnabled())
        if (std::FILE* listing = openBankListing())
            engine->writeBankListing(listing);
    for (const EngineSetting& s : kEngineSetup)
        engine->setEngineParameter(s.part, s.id, s.value);
    engine->setActiveParts(kActiveEngineParts);
}

float ZunaDSP::scannerModeValue(float power, float mode)
{
    if (!(power >= 0.5f))
        return kScannerOff;
    const float scaled = 5.0f * mode + 0.5f;
    const int32_t step = scaled >= 5.0f ? 5 : (scaled > 0.0f ? static_cast<int32_t>(scaled) : 0);
    return kScannerModes[std::min(step, 5)];
}

void ZunaDSP::applyScanner()
{
    if (m_organEngine)
        m_organEngine->setEngineParameter(
            kScannerPart, kScannerModeId,
            scannerModeValue(getParameter(organ::kScannerPower), getParameter(organ::kScannerMode)));
}

void ZunaDSP::setParameter(int32_t index, float value)
{
    if ((index != organ::kScannerPower && index != organ::kScannerMode) || std::isnan(value))
        return;
    vqDSP::setParameter(index, std::clamp(value, 0.0f, 1.0f));
    // Any thread writes here; the organ engine takes the scanner setting on the audio
    // thread, at the start of the next block.
    m_scannerPending.store(true, std::memory_order_release);
}

// Eight samples at a time where the build has SSE2.
bool ZunaDSP::blockIsSilent(const float* x, int32_t count)
{
    int32_t i = 0;
#if defined(__SSE2__)
    const __m128 magnitude = _mm_castsi128_ps(_mm_set1_epi32(0x7FFFFFFF));
    const __m128 limit = _mm_set1_ps(kSilence);
    for (; i + 8 <= count; i += 8) {
        const __m128 a = _mm_and_ps(_mm_loadu_ps(x + i), magnitude);
        const __m128 b = _mm_and_ps(_mm_loadu_ps(x + i + 4), magnitude);
        if (_mm_movemask_ps(_mm_or_ps(_mm_cmpnlt_ps(a, limit), _mm_cmpnlt_ps(b, limit))) != 0)
            return false;
    }
#endif
    for (; i < count; ++i)
        if (!(std::fabs(x[i]) < kSilence))
            return false;
    return true;
}

void ZunaDSP::process(float** inputs, float** outputs, int32_t count, uint32_t* flags, int32_t offset)
{
    // Most blocks find nothing pending: a plain load spares them the locked exchange.
    if (m_scannerPending.load(std::memory_order_relaxed) && m_scannerPending.exchange(false, std::memory_order_acq_rel))
        applyScanner();
    // What the base's process does, with the drain known: the keyboard's messages (most
    // blocks find none), then the engine instance.
    if (m_ring.anyWaiting())
        ZunaDSP::drainMidi();
    processInstance(inputs, outputs, count, flags, offset);
    if (count <= 0 || !outputs)
        return;
    // Whether this block was silent (below -100 dBFS), for a transport that starts next.
    // A sounding block mostly tells at its first sample, before the scan is set up.
    auto channelSilent = [&](const float* x) {
        return !x || (std::fabs(x[offset]) < kSilence && blockIsSilent(x + offset, count));
    };
    m_silent = channelSilent(outputs[0]) && channelSilent(outputs[1]);
}

void ZunaDSP::transportChanged(uint32_t flags, double offset)
{
    // A host that starts its transport (a bounce among others) on a silent organ gets the
    // same render however long the organ idled before: the scanner and the rotors start
    // from rest, as after an activation. Hosts do not always activate again before they
    // render.
    if ((flags & veskPlugin::TransportFlag::Started) && m_silent)
        for (veskPlugin::IDSPInterface* part : {organPart(), cabinet()})
            if (part)
                part->setData(Vesk::Z6::PartTag::StopAndClear, nullptr, 0);
    CBrightfoldDSP::transportChanged(flags, offset);
}

void ZunaDSP::publishHostParameters(Router* router)
{
    if (router)
        organ::publishHostParameters(*router, m_modules);
}

void ZunaDSP::setAssignments(InstanceAssignments* assignments)
{
    if (assignments)
        organ::addDefaultAssignments(*assignments, m_modules);
}

bool ZunaDSP::prepare(veskPlugin::vqStreamInfo* info)
{
    Z6Instance::prepare(info);
    m_ring.reset();
    veskPlugin::IDSPInterface* cab = cabinet();
    if (!cab)
        return true;
    veskPlugin::vqStreamInfo* stream = info ? info : getStreamInfo();
    if (!stream)
        return false;
    return organ::loadImpulseResponses(cab, stream->getSampleRate());
}

bool ZunaDSP::setData(int32_t id, const void* data, int32_t length)
{
    if (id == vesk::fourCC("chna") || id == vesk::fourCC("chnk") || id == vesk::fourCC("sess"))
        return true;
    return CBrightfoldDSP::setData(id, data, length);
}

const void* ZunaDSP::getData(int32_t id, int32_t* length)
{
    int32_t unused = 0;
    if (!length)
        length = &unused;
    if (id == 3 || id == 4) {
        veskPlugin::IDSPInterface* module = id == 3 ? cabinet() : input();
        *length = 0;
        return module ? module->getData(id == 3 ? kCabinetLightData : kInputMeterData, length) : nullptr;
    }
    if (id == vesk::fourCC("chnk")) {
        *length = 0;
        return nullptr;
    }
    return CBrightfoldDSP::getData(id, length);
}

bool ZunaDSP::midiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    return m_patch && bytes ? m_patch->handleMidiEvent(bytes, offset, fromHost) : false;
}

bool ZunaDSP::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    return m_patch && bytes ? m_patch->handleMidiEvent(bytes, offset, fromHost) : false;
}

// Three bytes cannot carry a system-exclusive message, which the patch reads to its end.
bool ZunaDSP::postMidi(const uint8_t* bytes) { return bytes && bytes[0] != 0xF0 && m_ring.post(bytes); }

void ZunaDSP::drainMidi()
{
    if (!m_patch) {
        m_ring.drain([](const uint8_t*) {});
        return;
    }
    m_ring.drain([this](const uint8_t* message) { m_patch->handleMidiEvent(message, 0, false); });
}
