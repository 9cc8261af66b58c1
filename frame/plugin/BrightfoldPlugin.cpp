#include "frame/plugin/BrightfoldPlugin.h"

#include "frame/plugin/QDataStreamQt43.h"
#include "frame/plugin/StreamInfo.h"
#include "framework/FourCC.h"
#include "framework/vqDSP.h"

#include <cstring>

using veskPlugin::IDSPInterface;

namespace {

const int32_t kChnk = vesk::fourCC("chnk");
const int32_t kMidi = vesk::fourCC("midi");
const int32_t kChna = vesk::fourCC("chna");
const int32_t kChck = vesk::fourCC("chck");
const int32_t kElck = vesk::fourCC("elck");
const int32_t kPlfi = vesk::fourCC("plfi");
const int32_t kLtcy = vesk::fourCC("ltcy");

uint32_t readBigEndian32(const unsigned char* p)
{
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16)
           | (static_cast<uint32_t>(p[2]) << 8) | static_cast<uint32_t>(p[3]);
}

char* copyOut(const void* bytes, int32_t size, int32_t* length)
{
    char* copy = new char[static_cast<size_t>(size)];
    std::memcpy(copy, bytes, static_cast<size_t>(size));
    *length = size;
    return copy;
}

} // namespace

CBrightfoldPlugin::CBrightfoldPlugin(veskPlugin::CExternalInterfaceAdapter* hostAdapter)
    : veskPlugin::CPlugin(0), m_hostAdapter(hostAdapter), m_streamInfo(new veskPlugin::vqStreamInfo)
{
    insertInterface(m_streamInfo, m_streamInfo->getID());
}

CBrightfoldPlugin::~CBrightfoldPlugin()
{
    removeInterface(m_streamInfo->getID());
    delete m_streamInfo;
    delete m_dspCell;
    delete m_assignments;
    // Actions still queued are not run.
    for (veskPlugin::IInstanceAction* action : m_actions)
        delete action;
}

void CBrightfoldPlugin::release() { delete this; }

void CBrightfoldPlugin::setAssignments(veskPlugin::IInstanceAssignments* assignments)
{
    if (assignments != m_assignments)
        delete m_assignments;
    m_assignments = assignments;
}

void CBrightfoldPlugin::setDsp(vqDSP* dsp)
{
    if (!m_dspCell)
        m_dspCell = new vqDSP*(nullptr);
    *m_dspCell = dsp;
}

void CBrightfoldPlugin::setDspInterface(IDSPInterface* dsp)
{
    m_dsp = dsp;
    m_dspMidi = dynamic_cast<veskPlugin::IMIDIInterface*>(dsp);
}

void CBrightfoldPlugin::queueAction(veskPlugin::IInstanceAction* action)
{
    if (action)
        m_actions.push_back(action);
}

bool CBrightfoldPlugin::incompatibleState() { return m_incompatible; }

void CBrightfoldPlugin::timerTick()
{
    // Through the router this reaches the DSP and its observer chain's parked values.
    if (m_dspMidi)
        m_dspMidi->idle();
    if (m_assignments)
        m_assignments->idle();
    if (!m_actions.empty()) {
        veskPlugin::IInstanceAction* action = m_actions.front();
        m_actions.pop_front();
        action->trigger();
        delete action;
    }
}

void CBrightfoldPlugin::guiIdle()
{
    if (m_editor)
        m_editor->idle();
}

// ---------------------------------------------------------------------------------------
// Writing

QByteArray CBrightfoldPlugin::dspBlock(int32_t id)
{
    int32_t size = 0;
    const void* bytes = m_dsp ? m_dsp->getData(id, &size) : nullptr;
    if (!bytes)
        return QByteArray();
    return QByteArray(static_cast<const char*>(bytes), size > 0 ? size : 0);
}

bool CBrightfoldPlugin::dspListsId(int32_t id)
{
    if (!m_dsp)
        return false;
    for (int32_t position = 0;; ++position) {
        const int32_t listed = m_dsp->getDataID(position);
        if (listed == 0)
            return false;
        if (listed == id)
            return true;
    }
}

char* CBrightfoldPlugin::getChunk(uint32_t chunkId, int32_t* length)
{
    int32_t ignored = 0;
    if (!length)
        length = &ignored;
    *length = 0;
    const int32_t id = static_cast<int32_t>(chunkId);

    if (id == kChnk || id == kMidi) {
        QByteArray envelope;
        {
            QDataStreamQt43 out(&envelope, QIODevice::WriteOnly);
            out << static_cast<qint32>(FormatVersion) << m_productName << static_cast<qint32>(m_compatibility);
            out << dspBlock(id);
            if (id == kMidi && m_assignments && m_dspCell)
                out << m_assignments->toByteArray();
            out << static_cast<qint32>(m_trailer);
        }
        return copyOut(envelope.constData(), envelope.size(), length);
    }

    if (dspListsId(id)) {
        int32_t size = 0;
        const void* bytes = m_dsp->getData(id, &size);
        if (bytes && size > 0)
            return copyOut(bytes, size, length);
    }
    // The latency block also when the DSP does not list it; a copy like every other chunk,
    // since the caller frees what it gets.
    if (id == kLtcy && m_dsp) {
        int32_t size = 0;
        const void* bytes = m_dsp->getData(kLtcy, &size);
        if (bytes && size > 0)
            return copyOut(bytes, size, length);
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// Reading

bool CBrightfoldPlugin::setChunk(uint32_t chunkId, const void* data, int32_t length)
{
    const int32_t id = static_cast<int32_t>(chunkId);
    if (length < 0 || (!data && length > 0))
        return false;

    if (id == kElck)
        return m_dsp ? m_dsp->setData(id, data, length) : false;

    if (id == kChnk || id == kMidi || id == kChna || id == kChck) {
        const auto* bytes = static_cast<const unsigned char*>(data);
        if (length > 4 && readBigEndian32(bytes + length - 4) == m_trailer)
            return readWrapped(id, QByteArray(static_cast<const char*>(data), length));
        // An envelope whose trailer is missing was cut short: never hand it on as raw data.
        if (length > 4 && readBigEndian32(bytes) == static_cast<uint32_t>(FormatVersion))
            return false;
        return m_dsp ? m_dsp->setData(id, data, length) : false;
    }

    if (id == kPlfi)
        return m_dsp ? m_dsp->setData(kPlfi, nullptr, 0) : false;

    if (!dspListsId(id))
        return false;
    return m_dsp->setData(id, data, length);
}

bool CBrightfoldPlugin::readWrapped(int32_t id, const QByteArray& bytes)
{
    QDataStreamQt43 in(bytes);
    qint32 version = 0;
    QString product;
    qint32 compatibility = 0;
    in >> version >> product >> compatibility; // version and product name are not used
    if (in.status() != QDataStream::Ok)
        return false;
    const bool incompatible = compatibility > FormatVersion;

    // A compatible envelope is read whole and checked before anything is applied, so that
    // a damaged one leaves the current state as it is.
    const qint64 trailerAt = bytes.size() - 4;
    const bool withAssignments = id == kMidi && m_assignments && m_dspCell;
    QByteArray block;
    QByteArray assignmentsBlock;
    if (!incompatible) {
        in >> block;
        if (in.status() != QDataStream::Ok || in.device()->pos() > trailerAt)
            return false;
        // An envelope written without assignments has only the trailer left: a count of 0.
        if (withAssignments && in.device()->pos() < trailerAt) {
            in >> assignmentsBlock;
            if (in.status() != QDataStream::Ok || in.device()->pos() > trailerAt)
                return false;
        }
    }
    qint32 count = 0;
    QDataStreamQt43 records(assignmentsBlock);
    if (!assignmentsBlock.isEmpty()) {
        records >> count;
        if (records.status() != QDataStream::Ok)
            return false;
    }

    m_incompatible = incompatible;
    if (incompatible)
        queueAction(createAlertAction(
            QStringLiteral("incompatible settings"),
            QStringLiteral("The settings you are trying to load are incompatible with this version of the plug-in. \n "
                           "Please upgrade to the latest version!")));
    if (auto* display = vesk::findInterface<veskPlugin::IIncompatibleSettingsDisplay>(this, vesk::InterfaceId::Editor))
        display->showIncompatibleSettings(!incompatible);
    if (incompatible)
        return true;

    const void* blockData = block.isNull() ? nullptr : block.constData();
    const bool d = m_dsp ? m_dsp->setData(id, blockData, block.size()) : false;
    if (id != kMidi || !withAssignments)
        return d;
    bool a = false;
    if (count >= 0 && count < AssignmentLimit)
        a = m_assignments->readAssignments(records, count);
    return d || a;
}
