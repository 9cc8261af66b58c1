#pragma once
// The engine instance's pool of 1024 preallocated voices, shared by every voice-using
// module of its patches. Taking and returning a voice are list operations on fixed nodes,
// so starting a note never allocates on the audio thread. An instance's pool allocates
// its voices when the first voice user binds to it (off the audio thread), so an instance
// whose patches hold no voice-using module (the organ) carries none. Three limits: the
// polyphony (MaxPolyphony), a CPU limit lowered by the load guard, and their minimum, the
// effective limit under which users may take a free voice.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

namespace Vesk::Z6 {

class Z6VoiceUser;

// One voice: a 2048-byte block whose head is this record; the voice user keeps its
// per-voice state in the rest (storage()), or builds its own voice type there (become()).
class Z6Voice {
public:
    static constexpr size_t kBytes = 2048;
    static constexpr float kFreshLevel = 999999.9f; // level of a voice that has not run yet

    Z6Voice() = default;
    virtual ~Z6Voice() = default;
    Z6Voice(const Z6Voice&) = delete;
    Z6Voice& operator=(const Z6Voice&) = delete;

    // The two values a voice hands to the next note when it is taken from its owner.
    virtual float firstHandoverValue() { return handover[0]; }
    virtual float secondHandoverValue() { return handover[1]; }

    // Bytes after the record, for the user's per-voice state.
    void* storage() { return reinterpret_cast<uint8_t*>(this) + sizeof(Z6Voice); }
    static constexpr size_t storageBytes() { return kBytes - sizeof(Z6Voice); }

    // Rebuilds this voice as the user's own voice type in place, keeping the record.
    template <class T, class... Args>
    T* become(Args&&... args)
    {
        static_assert(std::is_base_of_v<Z6Voice, T>, "a voice type derives from Z6Voice");
        static_assert(sizeof(T) <= kBytes && alignof(T) <= 64, "a voice type fits the voice block");
        const Record saved = record();
        void* block = this;
        this->~Z6Voice();
        T* voice = new (block) T(std::forward<Args>(args)...);
        voice->restore(saved);
        return voice;
    }

    int32_t state = 0;  // the user sets 4 when it takes the voice; voices lower it as they end
    float level = 0.0f; // current loudness plus priority; the stealing order
    float priority = 0.0f;
    Z6Voice* nextOfOwner = nullptr;
    Z6Voice* nextOfPatch = nullptr;
    Z6VoiceUser* owner = nullptr;
    int32_t nodeIndex = 0; // fixed at construction
    float handover[2] = {};
    int32_t group = 0; // 0 none, 1..8

private:
    struct Record {
        int32_t state;
        float level, priority;
        Z6Voice *nextOfOwner, *nextOfPatch;
        Z6VoiceUser* owner;
        int32_t nodeIndex;
        float handover[2];
        int32_t group;
    };
    Record record() const
    {
        return {state, level, priority, nextOfOwner, nextOfPatch, owner, nodeIndex, {handover[0], handover[1]}, group};
    }
    void restore(const Record& r)
    {
        state = r.state;
        level = r.level;
        priority = r.priority;
        nextOfOwner = r.nextOfOwner;
        nextOfPatch = r.nextOfPatch;
        owner = r.owner;
        nodeIndex = r.nodeIndex;
        handover[0] = r.handover[0];
        handover[1] = r.handover[1];
        group = r.group;
    }
};

struct VoiceNode {
    Z6Voice* voice = nullptr;
    Z6VoiceUser* owner = nullptr;
    VoiceNode* next = nullptr;
    VoiceNode* previous = nullptr;
    bool active = false;
};

class Z6VoiceManager {
public:
    static constexpr int32_t kVoiceCount = 1024;
    static constexpr int32_t kMinimumCpuLimit = 16;

    // When the 1024 voices are allocated: at construction, or by the first reserveVoices.
    enum class Voices { Now, OnFirstUser };

    explicit Z6VoiceManager(Voices when = Voices::Now);
    virtual ~Z6VoiceManager();
    Z6VoiceManager(const Z6VoiceManager&) = delete;
    Z6VoiceManager& operator=(const Z6VoiceManager&) = delete;

    // Allocates the 1024 voices and chains them as the free list when they are not there
    // yet; a voice user's bind calls it, never the audio thread. Before it runs, no voice
    // user exists, so nothing on the audio thread reads the lists it builds. False when
    // memory ran out (the pool then hands out no voice).
    bool reserveVoices();
    bool hasVoices() const { return m_blocks != nullptr; }

    // Gives a voice back: its node leaves the active list for the front of the free list.
    void freeVoice(Z6Voice* voice);
    // The load guard's action for one block (frames is not used): without overload the
    // CPU limit returns to 1024; with it, at most one voice (the quietest, the newest on
    // ties) is released (moderate) or stolen, and the limit freezes at the voices left,
    // never below 16.
    void applyCpuLimit(bool overloaded, bool moderate, int32_t frames);
    // applyCpuLimit without overload, inline for the load guard's usual block. The effective
    // limit is worked out again even when the CPU limit stays: a polyphony change on another
    // thread that crossed this block's store is put right by the next block.
    void liftCpuLimit()
    {
        m_cpuLimit.store(kVoiceCount, std::memory_order_relaxed);
        updateEffectiveLimit();
    }

    // MaxPolyphony, from the UI thread: 1..1024.
    void setPolyphonyLimit(int32_t n);

    // List operations for the voice users. takeFreeVoice moves the front free node to the
    // front of the active list (null when none is free); quietestActive answers the node
    // whose voice has the lowest level, the newest on ties (null when none is active).
    Z6Voice* takeFreeVoice(Z6VoiceUser* owner);
    VoiceNode* quietestActive();
    void setOwner(Z6Voice* voice, Z6VoiceUser* owner);

    VoiceNode* node(int32_t i) { return &m_nodes[i]; }
    VoiceNode* freeList() const { return m_freeList; }
    VoiceNode* activeList() const { return m_activeList; }
    int32_t activeCount() const { return m_activeCount; }
    int32_t effectiveLimit() const { return m_effectiveLimit.load(std::memory_order_relaxed); }
    int32_t polyphonyLimit() const { return m_polyphonyLimit.load(std::memory_order_relaxed); }
    int32_t cpuLimit() const { return m_cpuLimit.load(std::memory_order_relaxed); }
    // True while users may take a voice from the free list.
    bool belowLimit() const { return m_activeCount < effectiveLimit(); }

private:
    void updateEffectiveLimit()
    {
        const int32_t poly = m_polyphonyLimit.load(std::memory_order_relaxed);
        const int32_t cpu = m_cpuLimit.load(std::memory_order_relaxed);
        m_effectiveLimit.store(poly < cpu ? poly : cpu, std::memory_order_relaxed);
    }

    VoiceNode m_nodes[kVoiceCount];
    VoiceNode* m_freeList = nullptr;
    VoiceNode* m_activeList = nullptr;
    int32_t m_activeCount = 0;
    std::atomic<int32_t> m_effectiveLimit{kVoiceCount};
    std::atomic<int32_t> m_polyphonyLimit{kVoiceCount};
    std::atomic<int32_t> m_cpuLimit{kVoiceCount};
    uint8_t* m_blocks = nullptr;
};

} // namespace Vesk::Z6
