/*
 * Holds a module's parameter values and record table, finds parameters by name, and passes value
 * changes on to one observer. setupParameters has to run first: it allocates the values, takes
 * over the records and builds the sorted name index that attribute lookups search. After that,
 * setParameter stores a value and then notifies the observer. The remaining methods are mostly
 * neutral defaults that do nothing or report nothing, and process only silences the outputs on
 * request.
 */
#include "framework/vqDSP.h"

#include "framework/StreamInfo.h"

#include <algorithm>
#include <cstring>

using veskPlugin::IDSPInterface;

// ---------------------------------------------------------------------------------------
// vqDSP_Parent

bool vqDSP_Parent::setData(int32_t, const void*, int32_t) { return false; }

const void* vqDSP_Parent::getData(int32_t, int32_t* length)
{
    if (length)
        *length = 0;
    return nullptr;
}

int32_t vqDSP_Parent::getDataID(int32_t) { return 0; }
void vqDSP_Parent::childParameterChanged(IDSPInterface*, int32_t, float) {}
void vqDSP_Parent::childNotice(IDSPInterface*, int32_t) {}

// ---------------------------------------------------------------------------------------
// vqDSP

vqDSP::vqDSP(vqDSP_Parent* owner, veskPlugin::vqStreamInfo* streamInfo)
    : vqDSP_Parent(owner), m_owner(owner), m_streamInfo(streamInfo)
{
}

vqDSP::~vqDSP()
{
    m_values.reset();
    // The module owns its installed observer and deletes it here; the exchange empties the slot
    // first.
    delete m_observer.exchange(nullptr, std::memory_order_acq_rel);
}

// The record table is kept by pointer, not copied, so it must outlive the module. Values are set
// to their defaults without telling the observer. Pointers that findHandle gave out earlier are
// invalid afterwards, because the handles are rebuilt.
void vqDSP::setupParameters(const vqParameterInfo* records, int32_t publicCount, int32_t totalCount)
{
    // A negative count would turn into a huge size in the cast below.
    totalCount = std::max(totalCount, 0);
    // Only the first call allocates. Later calls reuse the array, so the first count is the upper
    // limit: after a first call with 10, a call with 14 still leaves 10 parameters.
    if (!m_values) {
        m_values.reset(new std::atomic<float>[static_cast<size_t>(totalCount)]);
        m_allocated = totalCount;
        for (int32_t i = 0; i < totalCount; ++i)
            m_values[i].store(0.0f, std::memory_order_relaxed);
    }
    m_records = records;
    m_totalCount = std::min(totalCount, m_allocated);
    m_publicCount = std::clamp(publicCount, 0, m_totalCount);
    // The names of the calls before, then this table's in record order; sorted stably,
    // the last of each name is the one kept.
    struct Named {
        std::string_view name;
        int32_t index;
    };
    std::vector<Named> named;
    named.reserve(m_names.size() + static_cast<size_t>(m_totalCount));
    for (size_t k = 0; k < m_names.size(); ++k)
        named.push_back(
            {std::string_view(m_nameText).substr(m_names[k].offset, m_names[k].length), m_handles[k].index});
    for (int32_t i = 0; i < m_totalCount; ++i) {
        const vqParameterInfo* record = getParameterInfo(i);
        if (!record)
            continue;
        m_values[i].store(record->defaultValue, std::memory_order_relaxed);
        if (record->name)
            named.push_back({record->name, i});
    }
    std::stable_sort(named.begin(), named.end(), [](const Named& a, const Named& b) { return a.name < b.name; });
    size_t kept = 0;
    size_t textLength = 0;
    for (size_t k = 0; k < named.size(); ++k) {
        // Skips an entry when the next one has the same name. With gain at 0, pan at 1 and gain at
        // 2, the sorted order is gain 0, gain 2, pan 1, and gain 2 and pan 1 remain.
        if (k + 1 < named.size() && named[k + 1].name == named[k].name)
            continue;
        named[kept++] = named[k];
        textLength += named[k].name.size();
    }
    named.resize(kept);

    // Built in locals because the older entries in named still view m_nameText, which must stay
    // untouched until their names are copied. For gain and pan the text becomes "gainpan", with
    // offset 0 length 4 and offset 4 length 3.
    std::string text;
    text.reserve(textLength);
    std::vector<NameEntry> names;
    names.reserve(kept);
    std::vector<vqParameter> handles;
    handles.reserve(kept);
    for (const Named& n : named) {
        names.push_back({static_cast<uint32_t>(text.size()), static_cast<uint32_t>(n.name.size())});
        text.append(n.name);
        handles.emplace_back(this, n.index);
    }
    // Entry k of m_names and entry k of m_handles belong together, so the two are always replaced
    // as a pair.
    m_nameText = std::move(text);
    m_names = std::move(names);
    m_handles = std::move(handles);
}

vqDSP::vqParameter* vqDSP::findHandle(std::string_view name)
{
    const std::string_view text(m_nameText);
    auto nameOf = [&](const NameEntry& e) { return text.substr(e.offset, e.length); };
    auto it = std::lower_bound(m_names.begin(), m_names.end(), name,
                               [&](const NameEntry& e, std::string_view key) { return nameOf(e) < key; });
    // lower_bound stops at the first name not less than the key, which may be a different one:
    // "mix" lands on "pan" and has to be refused.
    if (it == m_names.end() || nameOf(*it) != name)
        return nullptr;
    return &m_handles[static_cast<size_t>(it - m_names.begin())];
}

bool vqDSP::storeParameter(int32_t index, float value)
{
    if (index < 0 || index >= m_totalCount)
        return false;
    m_values[index].store(value, std::memory_order_relaxed);
    return true;
}

void vqDSP::notifyObserver(int32_t kind, int32_t index, float value, void* data, int32_t extra)
{
    if (vqObserver* observer = getObserver())
        observer->notify(this, kind, index, value, data, extra);
}

// Succeeds only while the slot is empty. On true the module takes ownership; on false the caller
// still has the observer.
bool vqDSP::installObserver(vqObserver* observer)
{
    vqObserver* expected = nullptr;
    return m_observer.compare_exchange_strong(expected, observer, std::memory_order_acq_rel);
}

void vqDSP::childParameterChanged(IDSPInterface* child, int32_t index, float value)
{
    if (vqDSP* module = dynamic_cast<vqDSP*>(child))
        onChildParameterChanged(module, index, value);
}

void vqDSP::childNotice(IDSPInterface*, int32_t) {}

// The observer is told while the module is still whole; index -1 stands for no parameter. The
// module must have been created with new, and nothing may use it after this call.
void vqDSP::release()
{
    notifyObserver(vqObserver::KindRelease, -1, 0.0f);
    delete this;
}

// An object of another class casts to null, which prepare ignores by keeping the current stream
// info and still returning true.
bool vqDSP::setStreamInfo(veskPlugin::IStreamInfoInterface* info)
{
    return prepare(dynamic_cast<veskPlugin::vqStreamInfo*>(info));
}

void vqDSP::transportChanged(uint32_t, double) {}

void vqDSP::process(float**, float** outputs, int32_t count, uint32_t* flags, int32_t offset)
{
    if (!flags || !(*flags & veskPlugin::ProcessFlag::ClearOutputs))
        return;
    *flags &= ~static_cast<uint32_t>(veskPlugin::ProcessFlag::ClearOutputs);
    if (!outputs || !m_streamInfo || count <= 0 || offset < 0)
        return;
    // At most six buffers are touched, and null ones are skipped. With two outputs, offset 64 and
    // count 32, samples 64 to 95 of both are zeroed.
    const int32_t buffers = std::min(m_streamInfo->getOutputCount(), 6);
    for (int32_t i = 0; i < buffers; ++i)
        if (outputs[i])
            std::memset(outputs[i] + offset, 0, sizeof(float) * static_cast<size_t>(count));
}

int32_t vqDSP::reserved10() { return 0; }
int32_t vqDSP::reserved11() { return 0; }

int32_t vqDSP::getParameterCount(bool all) { return all ? m_totalCount : m_publicCount; }

// Stores before notifying, so an observer that reads the parameter back gets the new value. An
// index out of range changes nothing and notifies nobody.
void vqDSP::setParameter(int32_t index, float value)
{
    if (!storeParameter(index, value))
        return;
    notifyObserver(vqObserver::KindParameter, index, value);
}

float vqDSP::getParameter(int32_t index)
{
    if (index < 0 || index >= m_totalCount)
        return 0.0f;
    return m_values[index].load(std::memory_order_relaxed);
}

const vqParameterInfo* vqDSP::getParameterInfo(int32_t index)
{
    if (!m_records || index < 0 || index >= m_totalCount)
        return nullptr;
    return &m_records[index];
}

float vqDSP::getParameterOffset(int32_t, int32_t* valid)
{
    if (valid)
        *valid = 0;
    return 0.0f;
}

bool vqDSP::isParameterAutomatable(int32_t) { return true; }
int32_t vqDSP::indexOfChildParameter(IDSPInterface*, int32_t) { return -1; }

bool vqDSP::midiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    return handleMidiEvent(bytes, offset, fromHost);
}

bool vqDSP::handleMidiEvent(const uint8_t*, int32_t, bool) { return false; }

void vqDSP::idle()
{
    if (vqObserver* observer = getObserver())
        observer->idle();
}

const uint8_t* vqDSP::getMidiOutput(int32_t, int32_t, int32_t* length, int32_t*)
{
    if (length)
        *length = 0;
    return nullptr;
}

// Points into m_handles: the caller must not delete it, nor keep it past the next setupParameters.
vesk::INode::IAttribute* vqDSP::getAttribute(const std::string& name) { return findHandle(name); }

bool vqDSP::hasAttribute(const std::string& name) { return findHandle(name) != nullptr; }

bool vqDSP::prepare(veskPlugin::vqStreamInfo* info)
{
    if (info)
        m_streamInfo = info;
    return true;
}

void vqDSP::reservedHook() {}
bool vqDSP::reservedQuery() { return true; }

// Searches from start to the end, then wraps round to the records before start. With gain, pan,
// gain, start 1 finds 2 and start 0 finds 0, whereas findHandle knows only the last of equal
// names.
int32_t vqDSP::findParameterIndex(const char* name, int32_t start)
{
    if (!name)
        return -1;
    if (start < 0 || start >= m_totalCount)
        start = 0;
    auto matches = [&](int32_t i) {
        const vqParameterInfo* record = getParameterInfo(i);
        return record && record->name && std::strcmp(record->name, name) == 0;
    };
    for (int32_t i = start; i < m_totalCount; ++i)
        if (matches(i))
            return i;
    for (int32_t i = 0; i < start; ++i)
        if (matches(i))
            return i;
    return -1;
}

// Writes the values directly, so the observer hears nothing of the reset.
void vqDSP::resetToDefaults()
{
    for (int32_t i = 0; i < m_totalCount; ++i)
        if (const vqParameterInfo* record = getParameterInfo(i))
            m_values[i].store(record->defaultValue, std::memory_order_relaxed);
}

void vqDSP::onChildParameterChanged(vqDSP*, int32_t, float) {}
