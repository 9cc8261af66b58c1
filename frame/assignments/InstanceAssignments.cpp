/*
 * Applies MIDI controllers to DSP parameters, lets the user learn new assignments, and saves and
 * restores the set. The published table holds one chain of assignments per controller number and
 * is not changed in place: the UI side clones it under the write lock, edits the clone, swaps it
 * in and deletes the old one once no reader is inside. The audio thread reads under a ReadScope
 * and takes no lock. It completes a learn by storing the controller in it; the UI side merges that
 * into the table in idle or before its next edit. Program changes are parked for idle, which
 * announces them.
 */
#include "frame/assignments/InstanceAssignments.h"

#include "frame/plugin/QDataStreamQt43.h"
#include "frame/router/Router.h"
#include "framework/Node.h"
#include "framework/ParameterType.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <memory>
#include <thread>

using veskPlugin::IDSPInterface;

namespace {

// 1/127 as a float: the controller value 127 reaches the maximum.
constexpr float kControllerScale = 0.007874016f;

// Controllers that never complete a learn: all sound off, reset controllers and the mode
// messages (local control, 122, stays learnable).
bool learnIgnores(uint8_t controller) { return controller == 120 || controller == 121 || controller >= 123; }

// A NaN fails both comparisons and comes back unchanged, which is why parseRecords refuses ranges
// that are not finite.
float clampUnit(float x) { return x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x); }

} // namespace

// ---------------------------------------------------------------------------------------
// CBrightfoldAssignment

using Vesk::Z6::Z6Assignment;

namespace {
// Every assignment of the set's chains is one of ours.
CBrightfoldAssignment* as(Z6Assignment* a) { return static_cast<CBrightfoldAssignment*>(a); }
const CBrightfoldAssignment* as(const Z6Assignment* a) { return static_cast<const CBrightfoldAssignment*>(a); }
} // namespace

CBrightfoldAssignment::CBrightfoldAssignment(IDSPInterface* dsp_, int32_t parameter, float minimum, float maximum,
                                             int32_t mode_, int32_t hostIndex_)
    : dsp(dsp_), hostIndex(hostIndex_)
{
    destinationParameter = parameter;
    min = minimum;
    max = maximum;
    mode = mode_;
}

// The chain link is not carried over: whoever asks for the copy links it. Code that walks a chain
// to its end relies on a new assignment having no successor.
CBrightfoldAssignment* CBrightfoldAssignment::copy() const
{
    auto* c = new CBrightfoldAssignment(dsp, destinationParameter, min, max, mode, hostIndex);
    c->active = active;
    c->current = current;
    c->untouchedDefault = untouchedDefault;
    return c;
}

// ---------------------------------------------------------------------------------------
// Published sets and the pending learn

struct InstanceAssignments::Table {
    // One chain per controller number, owned by the table. Chain order is the order in which a
    // message is applied.
    Z6Assignment* heads[SlotCount] = {};

    Table() = default;
    Table(const Table&) = delete;
    Table& operator=(const Table&) = delete;
    ~Table()
    {
        for (Z6Assignment*& head : heads) {
            delete head; // and its chain
            head = nullptr;
        }
    }

    // A deep copy in the same order. No assignment is shared between two tables, so publish can
    // delete the old one whole.
    Table* clone() const
    {
        auto* t = new Table;
        for (int32_t slot = 0; slot < SlotCount; ++slot) {
            // tail is the link to fill next, first the head and then the nextInSource of the last
            // copy, so an empty chain needs no case of its own.
            Z6Assignment** tail = &t->heads[slot];
            for (const Z6Assignment* a = heads[slot]; a; a = a->nextInSource) {
                *tail = as(a)->copy();
                tail = &(*tail)->nextInSource;
            }
        }
        return t;
    }

    // Takes ownership. Adding at the end keeps earlier assignments of the slot ahead, so findFirst
    // still finds those first.
    void append(int32_t slot, CBrightfoldAssignment* assignment)
    {
        Z6Assignment** tail = &heads[slot];
        while (*tail)
            tail = &(*tail)->nextInSource;
        *tail = assignment;
    }

    // Unlinks and deletes every assignment of the parameter.
    void removeAll(const IDSPInterface* dsp, int32_t parameter)
    {
        for (Z6Assignment*& head : heads) {
            Z6Assignment** link = &head;
            // After an unlink the same link already holds the successor, so link moves on only
            // past an assignment that stays; neighbouring matches are all removed.
            while (*link) {
                Z6Assignment* a = *link;
                if (as(a)->targets(dsp, parameter)) {
                    *link = a->nextInSource;
                    // Deleting an assignment deletes what hangs on it, so it must be cut from the
                    // rest of the chain first.
                    a->nextInSource = nullptr;
                    delete a;
                } else {
                    link = &a->nextInSource;
                }
            }
        }
    }

    // The link that holds the first assignment of the parameter, or null.
    Z6Assignment** findFirst(const IDSPInterface* dsp, int32_t parameter, int32_t* slotOut)
    {
        // The lowest controller number wins, then the position in the chain. The link is returned
        // rather than the assignment so that the caller can unlink it in place.
        for (int32_t slot = 0; slot < SlotCount; ++slot)
            for (Z6Assignment** link = &heads[slot]; *link; link = &(*link)->nextInSource)
                if (as(*link)->targets(dsp, parameter)) {
                    if (slotOut)
                        *slotOut = slot;
                    return link;
                }
        return nullptr;
    }
};

// A learn waiting for its controller. The audio thread completes it by storing the slot
// (after the replace flag); from then on it applies it ahead of the published chains until
// the UI thread has merged it.
struct InstanceAssignments::PendingLearn {
    // Owns the assignment until it is deleted itself; mergeLearn puts a copy into the set.
    explicit PendingLearn(CBrightfoldAssignment* a) : assignment(a) {}
    ~PendingLearn() { delete assignment; }
    PendingLearn(const PendingLearn&) = delete;
    PendingLearn& operator=(const PendingLearn&) = delete;

    CBrightfoldAssignment* assignment;
    // Meaningful only once slot is set. It is written before the release store of slot, so a
    // thread that sees a slot through completedSlot also sees this flag.
    std::atomic<bool> replaces{false};
    // -1 while waiting, then the number of the controller that completed the learn.
    std::atomic<int32_t> slot{-1};

    int32_t completedSlot() const { return slot.load(std::memory_order_acquire); }
};

// The audio thread's view for one message. The UI thread frees a replaced set or learn only
// after it saw no reader inside (all sequentially consistent: a reader that entered after
// the exchange sees the new pointer).
class InstanceAssignments::ReadScope {
public:
    explicit ReadScope(InstanceAssignments& owner) : m_owner(owner)
    {
        // The count must rise before the pointers are loaded. The other way round, the UI thread
        // could see no reader and free a table between the load and the count.
        m_owner.m_readers.fetch_add(1);
        table = m_owner.m_table.load();
        learn = m_owner.m_learn.load();
    }
    ~ReadScope() { m_owner.m_readers.fetch_sub(1); }
    ReadScope(const ReadScope&) = delete;
    ReadScope& operator=(const ReadScope&) = delete;

    Table* table;
    PendingLearn* learn;

private:
    InstanceAssignments& m_owner;
};

// ---------------------------------------------------------------------------------------
// Construction

InstanceAssignments::InstanceAssignments(veskPlugin::IDSPParentInterface* hostParent, Router* router,
                                         veskPlugin::IMIDIInterface* next, vesk::INode* pathRoot)
    : QObject(nullptr),
      vesk::CInterfaceComponent(vesk::InterfaceId::MidiInput),
      m_hostParent(hostParent),
      m_router(router),
      m_next(next),
      m_pathRoot(pathRoot),
      m_table(new Table)
{
}

// Frees both without waiting for readers, so no message may still be in handling here.
InstanceAssignments::~InstanceAssignments()
{
    delete m_learn.exchange(nullptr);
    delete m_table.exchange(nullptr);
}

// ---------------------------------------------------------------------------------------
// UI-side publication

InstanceAssignments::Table* InstanceAssignments::cloneCurrent() { return m_table.load()->clone(); }

// Call this after the old pointer has been exchanged: one sight of zero is then enough, because
// later readers load the new pointer. A thread that is itself inside a ReadScope would wait for
// itself forever.
void InstanceAssignments::waitForReaders()
{
    // A reader stays inside for the handling of one message; the wait is short.
    while (m_readers.load() != 0)
        std::this_thread::yield();
}

// Takes ownership of the table. The caller holds the write lock from the clone to here; otherwise
// two writers could start from the same table and one edit would be lost.
void InstanceAssignments::publish(Table* table)
{
    Table* old = m_table.exchange(table);
    // The wait also matters to mergeCompletedLearn: no reader is left with the old set, which
    // lacks the learned assignment, when the learn is taken away.
    waitForReaders();
    delete old;
}

// Does nothing for a learn without a controller, and leaves the learn itself to the caller. If
// controller 74 completed a replacing learn for parameter 5, every assignment of that parameter
// goes, whatever its slot, and the copy becomes the head of slot 74.
void InstanceAssignments::mergeLearn(PendingLearn* learn)
{
    const int32_t slot = learn->completedSlot();
    if (slot < 0)
        return;
    Table* t = cloneCurrent();
    CBrightfoldAssignment* a = learn->assignment->copy();
    if (learn->replaces.load())
        t->removeAll(a->dsp, a->destinationParameter);
    // The head is the place the audio thread already gave it while the learn was unmerged, so the
    // order of application does not change.
    a->nextInSource = t->heads[slot];
    t->heads[slot] = a;
    publish(t);
}

// The caller holds the write lock. The methods that read or edit the set call this first, so that
// a learn finished on the audio thread is already in what they see.
void InstanceAssignments::mergeCompletedLearn()
{
    PendingLearn* learn = m_learn.load();
    if (!learn || learn->completedSlot() < 0)
        return;
    // The set takes the learned assignment first; while both are visible the audio thread
    // applies the learn and skips its copy in the set.
    mergeLearn(learn);
    PendingLearn* expected = learn;
    if (m_learn.compare_exchange_strong(expected, nullptr)) {
        // A message may have loaded the learn just before it was taken out.
        waitForReaders();
        delete learn;
    }
}

// ---------------------------------------------------------------------------------------
// MIDI (audio thread)

bool InstanceAssignments::midiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    // The low four bits are the channel; dropping them treats all sixteen channels alike.
    const uint8_t kind = bytes[0] & 0xF0;
    // Controllers that do not come from the host skip the assignments here and go straight to the
    // next receiver.
    if (fromHost && kind == 0xB0)
        return handleMidiEvent(bytes, offset, fromHost);
    if (kind == 0xC0) {
        // There is one place for a program, so of several changes between two idle calls only the
        // last is announced.
        m_pendingProgram.store(bytes[1] & 0x7F);
        return true;
    }
    // A note-on with velocity 0 is a note-off by the MIDI standard and must not complete the key
    // learn.
    if (fromHost && kind == 0x90 && bytes[2] != 0 && keyLearnPending())
        return handleMidiEvent(bytes, offset, fromHost);
    return m_next ? m_next->midiEvent(bytes, offset, fromHost) : false;
}

// Unlike midiEvent, this looks up controllers from every source. A controller that nothing handles
// goes on to the next receiver.
bool InstanceAssignments::handleMidiEvent(const uint8_t* bytes, int32_t offset, bool fromHost)
{
    if (!bytes)
        return false;
    const uint8_t kind = bytes[0] & 0xF0;
    if (kind == 0xB0) {
        if (handleControlChange(bytes[0], bytes[1], bytes[2]))
            return true;
    } else if (kind == 0xC0) {
        m_pendingProgram.store(bytes[1] & 0x7F);
        return true;
    } else if (kind == 0x90 && bytes[2] != 0 && keyLearnPending()) {
        // The learned key is consumed and does not sound; its note-off is passed on.
        handleKeyLearn(bytes[1]);
        return true;
    }
    return m_next ? m_next->handleMidiEvent(bytes, offset, fromHost) : false;
}

// With a range of 0.25 to 0.75, value 64 gives 0.5 * 64 * 0.007874016 + 0.25, about 0.502. A
// minimum above the maximum turns the direction round. Rounding can step just past an end, so
// callers clamp the result.
float InstanceAssignments::mappedValue(const CBrightfoldAssignment* a, uint8_t value) const
{
    // In single precision, in this order, so that 0 and 127 reach the range's ends.
    const float range = a->max - a->min;
    const float scaled = range * static_cast<float>(value);
    return scaled * kControllerScale + a->min;
}

// Runs on the audio thread. True means the message is used up, false lets handleMidiEvent pass it
// on.
bool InstanceAssignments::handleControlChange(uint8_t status, uint8_t controller, uint8_t value)
{
    // While a program change settles, controllers are swallowed, not passed on.
    if (m_suspended.load())
        return true;
    if (controller >= 128)
        return false; // not a data byte
    // This comes before the learn, so controllers 1 and 11 cannot complete one either unless they
    // are allowed.
    if ((controller == 1 && !m_allowController1.load()) || (controller == 11 && !m_allowController11.load()))
        return false;

    // Must live to the end of the method: it keeps both the table and the learn from being freed
    // while they are used below.
    ReadScope scope(*this);
    PendingLearn* learn = scope.learn;
    int32_t learnedSlot = learn ? learn->completedSlot() : -1;
    if (learn && learnedSlot < 0) {
        if (learnIgnores(controller))
            return false; // the learn stays pending; the message goes on
        // Must come before the release store of the slot, which is the moment the learn counts as
        // complete for the UI thread.
        learn->replaces.store(m_learnReplaces.load());
        learn->slot.store(controller, std::memory_order_release);
        learnedSlot = controller;
        m_changed.store(true);
    }
    // Until the UI thread merges a completed learn, the learned assignment heads its slot and
    // the assignments it replaces are skipped everywhere.
    const CBrightfoldAssignment* learned = learnedSlot >= 0 ? learn->assignment : nullptr;
    const bool skipReplaced = learned && learn->replaces.load();

    const int32_t channel = status & 0x0F;
    bool handled = false;
    const uint8_t v = value & 0x7F;
    if (learned && learnedSlot == controller) {
        applyAssignment(channel, learned, clampUnit(mappedValue(learned, v)));
        handled = true;
    }
    for (const Z6Assignment* z = scope.table->heads[controller]; z; z = z->nextInSource) {
        const CBrightfoldAssignment* a = as(z);
        // This also skips the merged copy while set and learn are both visible; without it one
        // message would set the parameter twice.
        if (skipReplaced && a->targets(learned->dsp, learned->destinationParameter))
            continue;
        applyAssignment(channel, a, clampUnit(mappedValue(a, v)));
        handled = true;
    }
    // False when every match was skipped: if a parameter moves from controller 7 to 74 and 7 has
    // no other assignment, 7 is passed on at once.
    return handled;
}

// Sets the parameter once from the key number; nothing is added to the set.
void InstanceAssignments::handleKeyLearn(uint8_t key)
{
    // Taking the pointer out ends the key learn, even if one of the checks below then gives up.
    IDSPInterface* dsp = m_keyLearnDsp.exchange(nullptr, std::memory_order_acq_rel);
    const int32_t parameter = m_keyLearnParameter.exchange(-1);
    if (!dsp || parameter < 0)
        return;
    const vqParameterInfo* info = dsp->getParameterInfo(parameter);
    if (!info || !info->type)
        return;
    // The key number is used as a step number of the parameter's type: key 60 selects step 60.
    const float value = info->type->fromStep(key & 0x7F);
    // Like an assignment: the host's index of the parameter when it has one.
    CBrightfoldAssignment target(dsp, parameter, 0.0f, 1.0f, 0, hostIndexOf(dsp, parameter));
    applyAssignment(0, &target, value);
}

// A parameter the host knows is changed through the host parent, so that the host learns the new
// value; one without a host index is set directly on its DSP. The channel is not used.
void InstanceAssignments::applyAssignment(int32_t, const CBrightfoldAssignment* a, float value)
{
    if (a->hostIndex >= 0 && m_hostParent && m_router)
        m_hostParent->childParameterChanged(static_cast<IDSPInterface*>(m_router), a->hostIndex, value);
    else if (a->dsp)
        a->dsp->setParameter(a->destinationParameter, value);
    // The parameter goes first, and the release store of the DSP publishes it to takeLastChanged.
    m_lastParameter.store(a->destinationParameter);
    m_lastDsp.store(a->dsp, std::memory_order_release);
}

// True would make parseRecords leave the record out without refusing the block; here every record
// is kept.
bool InstanceAssignments::rejectAssignment(const CBrightfoldAssignment*) { return false; }

const uint8_t* InstanceAssignments::getMidiOutput(int32_t position, int32_t blockLength, int32_t* length,
                                                  int32_t* offset)
{
    if (m_next)
        return m_next->getMidiOutput(position, blockLength, length, offset);
    // Without a next receiver there is no output; only the length is set, and offset stays as the
    // caller left it.
    if (length)
        *length = 0;
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// UI thread

void InstanceAssignments::idle()
{
    {
        // The lock ends with this block, before the signal below: a slot that calls back into a
        // locking method would otherwise block on the mutex, which is not recursive.
        std::lock_guard<std::mutex> lock(m_writeLock);
        mergeCompletedLearn();
    }
    // Also ends the suspension without an event loop to run the timer.
    if (m_suspended.load() && std::chrono::steady_clock::now() >= m_suspendedUntil)
        m_suspended.store(false);

    const int32_t program = m_pendingProgram.exchange(-1);
    if (program < 0)
        return;
    // The deadline and the flag are set before the signal, so controllers that arrive while its
    // receivers load the program are already swallowed.
    m_suspendedUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(SuspendMilliseconds);
    m_suspended.store(true);
    if (QCoreApplication::instance())
        QTimer::singleShot(SuspendMilliseconds, this, SLOT(enableAssignments()));
    emit programChange(program);
}

void InstanceAssignments::enableAssignments() { m_suspended.store(false); }

// Hands out the last changed parameter once; a second call returns false until another assignment
// is applied. Either output may be null.
bool InstanceAssignments::takeLastChanged(IDSPInterface** dsp, int32_t* parameter)
{
    IDSPInterface* d = m_lastDsp.exchange(nullptr, std::memory_order_acq_rel);
    const int32_t p = m_lastParameter.exchange(-1);
    if (!d)
        return false;
    if (dsp)
        *dsp = d;
    if (parameter)
        *parameter = p;
    return true;
}

// Without a router the answer is -1, which makes applyAssignment set the DSP directly.
int32_t InstanceAssignments::hostIndexOf(IDSPInterface* dsp, int32_t parameter)
{
    return m_router ? m_router->routerIndexOfParameter(dsp, parameter) : -1;
}

// Adds to what is there without looking for duplicates, so a second call with the same table
// doubles its assignments.
void InstanceAssignments::addDefaultAssignments(const DefaultPair* table, IDSPInterface* dsp)
{
    if (!table || !dsp)
        return;
    std::lock_guard<std::mutex> lock(m_writeLock);
    mergeCompletedLearn();
    // All pairs go into one clone, so the audio thread gets them together and the wait for readers
    // happens once.
    Table* t = cloneCurrent();
    for (const DefaultPair* pair = table; pair->controller != 0; ++pair) {
        // A number outside the slots is skipped and does not end the table.
        if (pair->controller < 0 || pair->controller >= SlotCount)
            continue;
        t->append(pair->controller,
                  new CBrightfoldAssignment(dsp, pair->parameter, 0.0f, 1.0f, 0, hostIndexOf(dsp, pair->parameter)));
    }
    publish(t);
}

// Returns -1 when the parameter has no assignment. The write lock keeps the table alive here,
// since only its holders replace it.
int32_t InstanceAssignments::slotOfFirst(const IDSPInterface* dsp, int32_t parameter)
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    mergeCompletedLearn();
    int32_t slot = -1;
    m_table.load()->findFirst(dsp, parameter, &slot);
    return slot;
}

// The edit function runs under the write lock, so it must not call back into a method that takes
// it.
bool InstanceAssignments::editFirst(const IDSPInterface* dsp, int32_t parameter,
                                    const std::function<void(CBrightfoldAssignment&)>& edit)
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    mergeCompletedLearn();
    // Asked of the published table first, so that a miss costs no clone and no wait.
    if (!m_table.load()->findFirst(dsp, parameter, nullptr))
        return false;
    Table* t = cloneCurrent();
    // Searched again, because the link found above belongs to the published table, which the audio
    // thread may be reading.
    edit(*as(*t->findFirst(dsp, parameter, nullptr)));
    publish(t);
    return true;
}

// Removes one assignment only; others of the same parameter stay, and the next of them becomes the
// first.
bool InstanceAssignments::removeFirst(const IDSPInterface* dsp, int32_t parameter)
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    mergeCompletedLearn();
    if (!m_table.load()->findFirst(dsp, parameter, nullptr))
        return false;
    Table* t = cloneCurrent();
    Z6Assignment** link = t->findFirst(dsp, parameter, nullptr);
    Z6Assignment* a = *link;
    *link = a->nextInSource;
    a->nextInSource = nullptr;
    delete a;
    publish(t);
    return true;
}

// Only one learn waits at a time: a new one takes the place of the old. The range starts as the
// full 0 to 1.
void InstanceAssignments::startLearn(IDSPInterface* dsp, int32_t parameter)
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    mergeCompletedLearn();
    m_learnReplaces.store(true);
    auto* learn = new PendingLearn(
        new CBrightfoldAssignment(dsp, parameter, 0.0f, 1.0f, 0, hostIndexOf(dsp, parameter)));
    PendingLearn* old = m_learn.exchange(learn);
    // Once the readers are out, no message can complete the old learn any more, so the slot
    // mergeLearn reads is final.
    waitForReaders();
    if (old) {
        // Completed after the merge above: it still counts.
        mergeLearn(old);
        delete old;
    }
    m_changed.store(true);
}

// False as soon as a controller has completed the learn, even if it is not yet merged.
bool InstanceAssignments::learnPending()
{
    PendingLearn* learn = m_learn.load();
    return learn && learn->completedSlot() < 0;
}

bool InstanceAssignments::learnPendingFor(const IDSPInterface* dsp, int32_t parameter)
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    const PendingLearn* learn = m_learn.load();
    return learn && learn->completedSlot() < 0 && learn->assignment->targets(dsp, parameter);
}

// True only if the learn was dropped before a controller came. If one completed it, the assignment
// is kept and the answer is false.
bool InstanceAssignments::cancelLearn(const IDSPInterface* dsp, int32_t parameter)
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    mergeCompletedLearn();
    PendingLearn* learn = m_learn.load();
    if (!learn || !learn->assignment->targets(dsp, parameter))
        return false;
    if (!m_learn.compare_exchange_strong(learn, nullptr))
        return false;
    // After this wait the audio thread can no longer reach the learn, so the slot read next cannot
    // change.
    waitForReaders();
    // A controller that completed it in the meantime came first: the learn counts.
    const bool dropped = learn->completedSlot() < 0;
    if (!dropped)
        mergeLearn(learn);
    delete learn;
    return dropped;
}

void InstanceAssignments::startKeyLearn(IDSPInterface* dsp, int32_t parameter)
{
    // Stored before the DSP, whose release store makes the pair visible: handleKeyLearn takes the
    // DSP first and then reads the parameter.
    m_keyLearnParameter.store(parameter);
    m_keyLearnDsp.store(dsp, std::memory_order_release);
    m_changed.store(true);
}

// A snapshot by value, in order of controller and then chain, which stays valid when the set is
// replaced.
std::vector<InstanceAssignments::Record> InstanceAssignments::records()
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    mergeCompletedLearn();
    std::vector<Record> out;
    const Table* t = m_table.load();
    for (int32_t slot = 0; slot < SlotCount; ++slot)
        for (const Z6Assignment* z = t->heads[slot]; z; z = z->nextInSource) {
            const CBrightfoldAssignment* a = as(z);
            out.push_back({slot, a->dsp, a->destinationParameter, a->mode, a->min, a->max, a->hostIndex,
                           a->untouchedDefault != 0});
        }
    return out;
}

// ---------------------------------------------------------------------------------------
// Stream form

QByteArray InstanceAssignments::toByteArray()
{
    // Records are gathered before writing because the count leads the stream and is known only
    // after the filter below. The pointers hold while the write lock is held.
    struct Written {
        int32_t slot;
        QString path;
        const CBrightfoldAssignment* a;
    };
    std::lock_guard<std::mutex> lock(m_writeLock);
    mergeCompletedLearn();

    std::vector<Written> written;
    const Table* t = m_table.load();
    for (int32_t slot = 0; slot < SlotCount; ++slot) {
        for (const Z6Assignment* z = t->heads[slot]; z; z = z->nextInSource) {
            const CBrightfoldAssignment* a = as(z);
            // Only a DSP inside the tree below the path root can be found again.
            auto* node = dynamic_cast<vesk::INode*>(a->dsp);
            // The climb starts at the node itself, so the path root counts as inside its own tree.
            vesk::INode* up = node;
            while (up && up != m_pathRoot)
                up = up->getParent();
            if (!node || !m_pathRoot || up != m_pathRoot)
                continue;
            // The root's empty path is written as an empty text, never a null one.
            QString path = QString::fromStdString(vesk::buildNodePath(m_pathRoot, node));
            if (path.isNull())
                path = QStringLiteral("");
            written.push_back({slot, path, a});
        }
    }

    QByteArray bytes;
    QDataStreamQt43 out(&bytes, QIODevice::WriteOnly);
    out << static_cast<qint32>(written.size());
    for (const Written& w : written)
        out << static_cast<qint32>(w.slot) << w.path << static_cast<qint32>(w.a->destinationParameter)
            << static_cast<qint32>(w.a->mode) << w.a->min << w.a->max << static_cast<qint32>(w.a->hostIndex);
    if (out.status() != QDataStream::Ok)
        return QByteArray();
    return bytes;
}

// All or nothing: the set in use is replaced only after the whole block has been read without a
// refusal.
bool InstanceAssignments::readFromByteArray(const QByteArray& bytes)
{
    QDataStreamQt43 in(bytes);
    qint32 count = 0;
    in >> count;
    if (in.status() != QDataStream::Ok)
        return false;
    Table* t = parseRecords(in, count);
    // Bytes left after the records are damage too (a count cut by a flipped bit).
    if (t && !in.atEnd()) {
        m_refusal = QStringLiteral("bytes follow the %1 records").arg(count);
        delete t;
        t = nullptr;
    }
    if (!t)
        return false;
    publishRead(t);
    return true;
}

// Builds a table apart from the published one and takes no lock. The caller owns the result; null
// means the block was refused, with the reason in m_refusal.
InstanceAssignments::Table* InstanceAssignments::parseRecords(QDataStream& stream, int32_t count)
{
    m_refusal.clear();
    if (count < 0 || count > CountLimit) {
        m_refusal = QStringLiteral("a count of %1 records").arg(count);
        return nullptr;
    }
    // Each early return below frees the table with the records read so far.
    std::unique_ptr<Table> t(new Table);
    for (int32_t i = 0; i < count; ++i) {
        qint32 slot = 0;
        QString path;
        qint32 parameter = 0, mode = 0, hostIndex = -1;
        float minimum = 0.0f, maximum = 1.0f;
        stream >> slot >> path >> parameter >> mode >> minimum >> maximum >> hostIndex;
        // A record cut short, or one no writer makes, refuses the whole block.
        if (stream.status() != QDataStream::Ok) {
            m_refusal = QStringLiteral("record %1 of %2 is cut short").arg(i + 1).arg(count);
            return nullptr;
        }
        // The unsigned comparison also refuses negative slots: -1 becomes 4294967295.
        if (static_cast<uint32_t>(slot) >= static_cast<uint32_t>(SlotCount) || mode < 0
            || mode >= Vesk::Z6::AssignMode::Count || !std::isfinite(minimum) || !std::isfinite(maximum)) {
            m_refusal = QStringLiteral("record %1 has controller %2, mode %3, range %4 to %5")
                            .arg(i + 1)
                            .arg(slot)
                            .arg(mode)
                            .arg(double(minimum))
                            .arg(double(maximum));
            return nullptr;
        }
        // Every record names a module of this instance: one that does not is damage, never
        // a record to leave out, or the block would quietly lose an assignment.
        auto* dsp = m_pathRoot ? dynamic_cast<IDSPInterface*>(vesk::resolveNodePath(m_pathRoot, path.toStdString()))
                               : nullptr;
        if (!dsp) {
            m_refusal = QStringLiteral("record %1 names \"%2\", no module of this instance").arg(i + 1).arg(path);
            return nullptr;
        }
        // The mute and solo codes are accepted for every module in addition to its own parameter
        // indexes.
        const bool known = (parameter >= 0 && parameter < dsp->getParameterCount(true))
                           || parameter == Vesk::Z6::kMuteCode || parameter == Vesk::Z6::kSoloCode;
        if (!known) {
            m_refusal = QStringLiteral("record %1 names parameter %2 of \"%3\", which has no such parameter")
                            .arg(i + 1)
                            .arg(parameter)
                            .arg(path);
            return nullptr;
        }
        // A finite range outside 0 to 1 is clamped, not refused: 1.5 becomes 1. The ends are not
        // sorted, so an inverted range survives.
        auto* a = new CBrightfoldAssignment(dsp, parameter, clampUnit(minimum), clampUnit(maximum), mode, hostIndex);
        if (rejectAssignment(a)) {
            delete a;
            continue;
        }
        // The stored index may come from another host list: the router's is the one to use.
        a->hostIndex = hostIndexOf(dsp, parameter);
        t->append(slot, a);
    }
    return t.release();
}

void InstanceAssignments::publishRead(Table* table)
{
    std::lock_guard<std::mutex> lock(m_writeLock);
    // A finished learn goes into the outgoing set first and is replaced with it; merged
    // afterwards, it would change the set just read. A learn still waiting stays in force.
    mergeCompletedLearn();
    publish(table);
}

// The count comes from the caller, and bytes after the records stay in the stream, unlike in
// readFromByteArray, where they refuse the block.
bool InstanceAssignments::readAssignments(QDataStream& stream, int32_t count)
{
    Table* t = parseRecords(stream, count);
    if (!t)
        return false;
    publishRead(t);
    return true;
}

// Parses and throws the table away, so a block can be tested without touching the set. The stream
// still moves past the records it read.
bool InstanceAssignments::checkAssignments(QDataStream& stream, int32_t count)
{
    std::unique_ptr<Table> t(parseRecords(stream, count));
    return t != nullptr;
}
