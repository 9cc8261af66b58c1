#pragma once
// The base of a library module whose parameters are declared one by one. DeclaredModule<M,
// Base> sits between the module class M and its former base (Z6Effect, Z6MidiPart, a voice
// instrument ...) and gives M its create, its table of vqParameterInfo records, the size
// check of that table, and the hand-over of changes: setParameter (any thread) stores the
// value and marks it; the audio thread, at the start of a block or event (applyPending), runs
// the law of every marked parameter, lowest index first; prepare runs them all in index order
// (applyAll). Each parameter is declared once, by name, with its value type and its law side
// by side, in M::parameters() at the top of M's source:
//
//   const ThreeBandEQ::Parameters& ThreeBandEQ::parameters()
//   {
//       constexpr auto low = [](ThreeBandEQ& m, float) { m.designLow(); };
//       static constexpr Parameters kList{
//           Param(LowGain, "LowGain", "Low Gain", &s_gain, 0.5f).law(low).applied(shelfGain),
//           ...
//           Param(Output, "Output", "Output", &EffectTypes::cutBoost20, 0.5f)
//               .law([](ThreeBandEQ& m, float x) { m.m_target[Gain] = outputGain(x); })
//               .applied([](ThreeBandEQ&, float x) { return gainInDecibels(outputGain(x)); }),
//       };
//       return kList;
//   }
//
// The list is a constant built at compile time: the records (index = position; the names,
// display names, types, defaults and the rarer fields exactly as declared), and per record
// its law and what the law hands the DSP. It does not compile with a declaration too many or
// too few, one away from the enumerator it names, or one that states none of these, which the
// table test (tests/engine/test_parameter_laws.cpp) reads to hold the DSP to the display:
//   .applied(f)          f(m, x): what the DSP takes at x, in the units the type shows (Hz,
//                        s, dB, %, the step), read from the module as it stands
//   .appliedThrough(&t)  the law reads x through the value type t (t.toDisplayValue, toStep)
//   .ownCurve("why")     the DSP's quantity has no display counterpart (a coefficient, a
//                        curve of its own); beside applied(), the states in which applied()
//                        answers kOwnCurve
//   .storedOnly("why")   no law: the value is kept for others to read (a name slot, a value
//                        process reads where it uses it)
//
// Converting a module. Convert one category folder at a time. Before and after, render the
// folder with tools/render-folder (every type, audio and MIDI in, two rates, defaults and
// settings through --param-norm and --param) and the whole tools/render-manifest: both
// manifests must be byte-identical; tests/engine/test_module_library.cpp and the folder's
// tests pass unchanged; the table test passes. Then, per module:
//  1. Header: include this file instead of PendingParameters.h; derive from
//     DeclaredModule<M, OldBase>; declare `static const Parameters& parameters();` public;
//     drop create, a setParameter that only stored and marked, derive and m_pending. Keep
//     kParameterCount (kPublicCount too when fewer are public; a ParamCount gets a
//     kParameterCount beside it).
//  2. Records: {3, "LowGain", 0, 0.5f, "Low Gain", &s_gain, nullptr, 0, nullptr} becomes
//     Param(LowGain, "LowGain", "Low Gain", &s_gain, 0.5f), plus .tag(t) .kind(k) .help(h)
//     .shortName(s) for each field that is not 0 or null. The enumerator in front is
//     optional (rows without one: Param("Band31", "31 Hz", &s_band, 0.5f)).
//  3. Laws: the body of derive's `case N:` becomes parameter N's .law((M& m, float x)); a body
//     several cases share becomes one law they all name (a lambda named in parameters(), or
//     (M& m, int32_t index, float x) when it needs the index); derive(k) inside it becomes
//     m.apply(k); unitValue(getParameter(i)) becomes x, or m.valueOf(i) for another index;
//     what derive did after its switch for every index (m_changed = true) goes into every law;
//     a law that read getParameter(index) unclamped takes .unclamped(). Lambdas in
//     parameters() reach M's private members.
//  4. Keep the float operations exactly, for byte-identical renders: an expression that both
//     the law and applied() compute goes into a file-static helper both call (a lambda in
//     parameters() cannot call another one without a capture); applied() alone converts to
//     the display's units (gainInDecibels(g), fraction * sampleRate, 100 * x).
//  5. prepare keeps its order: `m_pending.clear(); for (...) derive(i);` becomes applyAll();
//     one that derives some first or in an order of its own: clearPending(), then apply(i)
//     in that order (and applyAll() when it went on with all of them). m_pending.take(...) in
//     process or a MIDI handler becomes applyPending(). A setParameter that does more
//     (announces dependents again, feeds a shadow) stays, and calls
//     DeclaredModule::setParameter(i, v) where it stored and marked. A prepare that stored
//     values unmarked before running the laws (vqDSP::setParameter) calls storeUnmarked(i, v).
//     m_pending.mark(i) after a value stored another way (a reset to the defaults,
//     storeParameter) becomes markPending(i); so does a setParameter that stores and tells the
//     observer in a way of its own (the observer told of the public rows only).
//  6. Constructor: `: DeclaredModule(parent, streamInfo)`; the base has called
//     setupParameters before the body runs (drop the call). Per-instance copies of records
//     come from parameters().records()[i].
// Shapes:
//  - Laws that need the sample rate or other values read them from m (m.sampleRate,
//    m.valueOf(i), fields other laws set); applied() may too: the table test calls it on a
//    prepared module, at 44.1 and 96 kHz, with the others at their defaults.
//  - Laws that re-apply dependents (macro parameters bending others, a mode that changes
//    what other values mean) call m.apply(k); the order is the old derive's.
//  - Stepped and string types: appliedThrough(&type) when the law takes type.toStep(x),
//    else applied() answering the step the law acts on (x >= 0.5f ? 1.0f : 0.0f); the test
//    samples inside every step.
//  - Types that follow a switch (getParameterInfo answering per-instance records): applied()
//    answers in the units of the record in force; the test sets each step of each switch and
//    holds every parameter whose record changes there.
//  - MIDI modules (Z6MidiPart) and instruments with voices (VoiceInstrument): the same;
//    applyPending() wherever the marks were taken.
//  - Stereo and surround twins that differ only in their channels: one class template over
//    the channel count, the registered names as aliases of its instances, `if constexpr`
//    for what only one form has (ParametricEqualiser<Channels> in
//    engine/effects/tone/eq/ParametricEQ.h).
//  - Repeated rows (steps, slots): Parameters(GeneratedRows{}, [](int32_t i) { ... }).
//  - Laws that must run where the value is set, not at the next block (they only store
//    atomics and hand values to inner modules' own hand-over, and a later run would undo
//    what the caller did next): setParameter stores with storeUnmarked(i, v) and runs
//    apply(i); nothing takes marks (Preview).
//  - A group of rows a module repeats amid others (the drum synthesizer's sample players):
//    a constexpr function of the group's number returns its ParameterRows<M, N>, the names
//    from a table, and the list takes each group in where it stands. Its indexed laws get
//    the index in the module's table.
//  - A base class whose rows its subclasses share (the synthesizer base's 192 rows amid each
//    synthesizer's own): the base derives from DeclaredBase<B, OldBase> and declares its run
//    once, in `static constexpr Rows<N> sharedParameters();`, defined after the class in a
//    header the subclasses include (their lists copy the run at compile time); its laws take
//    B&. Each subclass derives from DeclaredModule<M, B> and names the run where it stands in
//    its own list, which is still one constant table, index = position:
//        static constexpr Parameters kList{
//            Param(Detune, "Detune", "Detune", &EffectTypes::percent, 0.5f).law(...).applied(...),
//            ...
//            Z6Synth::sharedParameters(), // indices 3 .. 194
//            Param("Placeholder", nullptr, nullptr, 0.0f).storedOnly("..."),
//        };
//    The run's declarations may name enumerators counted from the run's start; its indexed
//    laws get the index in the subclass's table. The base takes the marks itself: its own
//    code calls applyPending(), apply(i) and clearPending(), which run the subclass's laws
//    and its own alike. It may override beforeLaw(index) (runs before
//    every law, own or shared, and for a row without one: what the old derive did first for
//    every index) and tableReady(records) (runs once with the table, before the module base
//    takes it and before the subclass's constructor body: per-instance copies of records).
//  - No parameters at all (a display, a test signal): kParameterCount = 0 and an empty list,
//    `static constexpr Parameters kList{};`, for the base's create and its face.

#include "engine/core/modules/PendingParameters.h"
#include "framework/DSPInterfaces.h"
#include "framework/ParameterType.h"
#include "framework/vqDSP.h"

#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <type_traits>

namespace veskPlugin {
class vqStreamInfo;
}

namespace Vesk::Z6 {

// What a parameter's declaration says of the quantity its DSP takes.
enum class LawStatement : int32_t {
    Applied,    // applied(x): what the DSP takes, in the units the knob shows
    OwnCurve,   // what the DSP takes has no counterpart on the display (the reason says why)
    StoredOnly, // no law: the value is stored for others to read (the reason says who)
};

// What an applied() answers in a state where the DSP's quantity is a curve of its own; the
// declaration's ownCurve() reason then says which state that is.
inline constexpr float kOwnCurve = std::numeric_limits<float>::quiet_NaN();

// A linear gain in dB, for applied() of laws that work in gains (0 gives -inf).
inline float gainInDecibels(float gain) { return 20.0f * std::log10(gain); }

// The face of a declared module that tools and tests read without knowing its class.
class DeclaredParameters {
public:
    virtual ~DeclaredParameters() = default;
    virtual int32_t declaredCount() const = 0;
    virtual LawStatement lawStatement(int32_t index) const = 0;
    // The ownCurve() or storedOnly() text; null when there is none.
    virtual const char* lawReason(int32_t index) const = 0;
    // What the DSP takes at the normalised value x, in the units the parameter's type shows,
    // with the module as it stands (rate, other parameters, mode); NaN when the declaration
    // states no such value there.
    virtual float appliedValue(int32_t index, float x) = 0;
};

namespace DeclaredModuleDetail {

// Reached only by a faulty declaration. In a constant expression (a constexpr list) the call
// of a function that is not constexpr stops the compilation, with the text in the message; a
// list built at run time stops the program where it is built, at library load.
[[noreturn]] inline void declarationFault(const char* what)
{
    std::fprintf(stderr, "parameter declarations: %s\n", what);
    std::abort();
}

template <class M, class = void>
struct PublicCount {
    static constexpr int32_t value = M::kParameterCount;
};
template <class M>
struct PublicCount<M, std::void_t<decltype(M::kPublicCount)>> {
    static constexpr int32_t value = M::kPublicCount;
};

// Marks for the largest table a declared module may have (a player's key slots: 390 rows).
constexpr int32_t kMaximumCount = 512;

// The class whose shared rows M's list may take in (DeclaredBase's B), else M itself.
template <class M, class = void>
struct SharedOwner {
    using type = M;
};
template <class M>
struct SharedOwner<M, std::void_t<typename M::SharedRowsOwner>> {
    using type = typename M::SharedRowsOwner;
};

} // namespace DeclaredModuleDetail

// One parameter of module class M: its record (name, display name, type, default and the
// rarer fields), its law and what the law takes. Built by chained calls in a constant
// expression; each call answers a changed copy.
template <class M>
struct ParameterDeclaration {
    using Law = void (*)(M& module, float x);
    using IndexedLaw = void (*)(M& module, int32_t index, float x);
    using Applied = float (*)(M& module, float x);
    using IndexedApplied = float (*)(M& module, int32_t index, float x);

    constexpr ParameterDeclaration() = default;
    constexpr ParameterDeclaration(const char* name, const char* displayName, const vqParameterType* type,
                                   float defaultValue)
        : record{-1, name, 0, defaultValue, displayName, type, nullptr, 0, nullptr}
    {
    }
    // With the index it must stand at (an enumerator of the module): the list checks it.
    constexpr ParameterDeclaration(int32_t index, const char* name, const char* displayName,
                                   const vqParameterType* type, float defaultValue)
        : record{-1, name, 0, defaultValue, displayName, type, nullptr, 0, nullptr}, expectedIndex(index)
    {
    }

    // The record's rarer fields.
    constexpr ParameterDeclaration tag(int32_t t) const
    {
        return with([t](auto& d) { d.record.tag = t; });
    }
    constexpr ParameterDeclaration help(const char* text) const
    {
        return with([text](auto& d) { d.record.help = text; });
    }
    constexpr ParameterDeclaration kind(int32_t k) const
    {
        return with([k](auto& d) { d.record.kind = k; });
    }
    constexpr ParameterDeclaration shortName(const char* text) const
    {
        return with([text](auto& d) { d.record.shortName = text; });
    }

    // The law: what the audio thread (and prepare) runs when the value changes. x is the
    // stored value clamped to 0..1 (NaN as 0), or as stored after unclamped().
    constexpr ParameterDeclaration law(Law f) const
    {
        return with([f](auto& d) { d.plainLaw = f; });
    }
    constexpr ParameterDeclaration law(IndexedLaw f) const
    {
        return with([f](auto& d) { d.indexedLaw = f; });
    }
    constexpr ParameterDeclaration unclamped() const
    {
        return with([](auto& d) { d.raw = true; });
    }

    // What the law takes, for the table test and for laws that read it (applied(index)).
    constexpr ParameterDeclaration applied(Applied f) const
    {
        return with([f](auto& d) { d.plainApplied = f; });
    }
    constexpr ParameterDeclaration applied(IndexedApplied f) const
    {
        return with([f](auto& d) { d.indexedApplied = f; });
    }
    // The law reads the value through this type (its toDisplayValue or toStep).
    constexpr ParameterDeclaration appliedThrough(const vqParameterType* t) const
    {
        return with([t](auto& d) { d.through = t; });
    }
    constexpr ParameterDeclaration ownCurve(const char* why) const
    {
        return with([why](auto& d) { d.reason = why; });
    }
    constexpr ParameterDeclaration storedOnly(const char* why) const
    {
        return with([why](auto& d) {
            d.reason = why;
            d.stored = true;
        });
    }

    constexpr bool hasLaw() const { return plainLaw || indexedLaw; }
    constexpr bool hasApplied() const { return plainApplied || indexedApplied || through; }

    vqParameterInfo record{-1, nullptr, 0, 0.0f, nullptr, nullptr, nullptr, 0, nullptr};
    int32_t expectedIndex = -1;
    Law plainLaw = nullptr;
    IndexedLaw indexedLaw = nullptr;
    Applied plainApplied = nullptr;
    IndexedApplied indexedApplied = nullptr;
    const vqParameterType* through = nullptr;
    const char* reason = nullptr;
    bool stored = false;
    bool raw = false;

private:
    template <class Change>
    constexpr ParameterDeclaration with(Change change) const
    {
        ParameterDeclaration d = *this;
        change(d);
        return d;
    }
};

// Asks a ParameterList to build its declarations by calling make(index) for each index.
struct GeneratedRows {};

namespace DeclaredModuleDetail {

// The faults a declaration can have at position i of its list or run.
template <class C>
constexpr void checkDeclaration(const ParameterDeclaration<C>& d, int32_t i)
{
    if (d.expectedIndex >= 0 && d.expectedIndex != i)
        declarationFault("a declaration stands away from the index it names");
    if (!d.hasApplied() && !d.reason)
        declarationFault("a parameter states neither applied(), appliedThrough(), ownCurve() nor storedOnly()");
    if (d.stored && (d.hasLaw() || d.hasApplied()))
        declarationFault("a storedOnly() parameter has a law or an applied value");
}

} // namespace DeclaredModuleDetail

// A run of N declarations of base class B's parameters, which each subclass's list takes in
// where the run stands (DeclaredBase). Enumerators the declarations name count from the
// run's start.
template <class B, int32_t N>
class ParameterRows {
public:
    using Declaration = ParameterDeclaration<B>;
    static constexpr int32_t kCount = N;
    static_assert(N > 0 && N <= DeclaredModuleDetail::kMaximumCount, "a run of 1 to 512 parameters");

    template <class... D>
    constexpr ParameterRows(const D&... declarations) : m_declarations{declarations...}
    {
        static_assert(sizeof...(D) == N, "one declaration for every row of the run, in order");
        for (int32_t i = 0; i < N; ++i)
            DeclaredModuleDetail::checkDeclaration(m_declarations[static_cast<size_t>(i)], i);
    }

    constexpr const Declaration& operator[](int32_t index) const { return m_declarations[static_cast<size_t>(index)]; }

private:
    std::array<Declaration, static_cast<size_t>(N)> m_declarations{};
};

// The declarations of module class M, one per parameter in index order (M::kParameterCount
// of them, M::kPublicCount of them public when M has one), and the constant table of records
// they make, each record's index its position.
template <class M>
class ParameterList {
public:
    using Declaration = ParameterDeclaration<M>;
    // The base class whose shared rows the list may hold (M itself when it has none).
    using Owner = typename DeclaredModuleDetail::SharedOwner<M>::type;
    using SharedDeclaration = ParameterDeclaration<Owner>;
    static constexpr int32_t kCount = M::kParameterCount;
    static constexpr int32_t kPublicCount = DeclaredModuleDetail::PublicCount<M>::value;
    static_assert(kCount >= 0 && kCount <= DeclaredModuleDetail::kMaximumCount, "a module of 0 to 512 parameters");
    static_assert(kPublicCount >= 0 && kPublicCount <= kCount, "public parameters come first");

    // M's declarations, and runs of the base's shared rows (ParameterRows), in index order.
    template <class... D>
    constexpr ParameterList(const D&... items)
    {
        static_assert(rowSum(rowsOf(static_cast<const D*>(nullptr))...) == kCount,
                      "one declaration for every parameter, in index order");
        // A braced list rather than a fold: it runs left to right too, and a table of
        // hundreds of rows stays within every compiler's nesting limit.
        [[maybe_unused]] int32_t at = 0; // an empty list places nothing
        const int32_t placed[] = {0, (place(at, items), 0)...};
        static_cast<void>(placed);
        check();
    }

    // Rows made by make(index), for tables of repeated rows.
    template <class Make>
    constexpr ParameterList(GeneratedRows, Make make)
    {
        for (int32_t i = 0; i < kCount; ++i)
            m_declarations[static_cast<size_t>(i)] = make(i);
        check();
    }

    constexpr const vqParameterInfo* records() const { return m_records.data(); }
    // M's own declaration at index (an empty one where a shared row stands).
    constexpr const Declaration& operator[](int32_t index) const { return m_declarations[static_cast<size_t>(index)]; }
    // The base's declaration where a shared row stands at index, else null.
    constexpr const SharedDeclaration* shared(int32_t index) const
    {
        if constexpr (kHasBase)
            return m_isShared[static_cast<size_t>(index)] ? &m_shared[static_cast<size_t>(index)] : nullptr;
        else
            return nullptr;
    }

private:
    // Whether the list may hold a base's rows; a list without keeps no room for them.
    static constexpr bool kHasBase = !std::is_same_v<Owner, M>;
    static constexpr size_t kSharedSlots = kHasBase ? static_cast<size_t>(kCount) : 1;

    static constexpr int32_t rowsOf(const Declaration*) { return 1; }
    template <class... N>
    static constexpr int32_t rowSum(N... rows)
    {
        const int32_t counts[] = {0, rows...};
        int32_t sum = 0;
        for (int32_t n : counts)
            sum += n;
        return sum;
    }
    template <int32_t N>
    static constexpr int32_t rowsOf(const ParameterRows<Owner, N>*)
    {
        return N;
    }
    constexpr void place(int32_t& at, const Declaration& d) { m_declarations[static_cast<size_t>(at++)] = d; }
    template <int32_t N>
    constexpr void place(int32_t& at, const ParameterRows<Owner, N>& rows)
    {
        for (int32_t i = 0; i < N; ++i, ++at) {
            if constexpr (kHasBase) {
                m_shared[static_cast<size_t>(at)] = rows[i];
                m_isShared[static_cast<size_t>(at)] = true;
            } else {
                m_declarations[static_cast<size_t>(at)] = rows[i]; // a group of M's own, repeated
            }
        }
    }

    constexpr void check()
    {
        for (int32_t i = 0; i < kCount; ++i) {
            const auto at = static_cast<size_t>(i);
            const SharedDeclaration* s = shared(i);
            if (!s)
                DeclaredModuleDetail::checkDeclaration(m_declarations[at], i);
            m_records[at] = s ? s->record : m_declarations[at].record;
            m_records[at].index = i;
        }
    }

    std::array<Declaration, static_cast<size_t>(kCount)> m_declarations{};
    // The base's rows where they stand (a copy of the run, so that no other translation
    // unit's object is named); only where m_isShared says so.
    std::array<SharedDeclaration, kSharedSlots> m_shared{};
    std::array<bool, kSharedSlots> m_isShared{};
    std::array<vqParameterInfo, static_cast<size_t>(kCount)> m_records{};
};

// The hand-over of a declared module as its classes' code calls it. DeclaredModule gives it;
// a base class whose rows its subclasses share (DeclaredBase) calls it from its own code.
class DeclaredHandOver {
public:
    virtual ~DeclaredHandOver() = default;

protected:
    // Runs the law of index on its stored value; laws call it to re-apply their dependents.
    virtual void apply(int32_t index) = 0;
    // The audio thread, at the start of a block or event: the laws of every marked
    // parameter, lowest index first; whether there was any.
    virtual bool applyPending() = 0;
    virtual void clearPending() = 0;
};

template <class M, class Base>
class DeclaredModule;

namespace DeclaredModuleDetail {
// Stands for the hand-over interface in a DeclaredModule whose base already has it.
struct HandOverInBase {};
} // namespace DeclaredModuleDetail

// The base of a base class B (on its existing base Base) whose parameter rows its subclasses
// share: B declares them once, as a run (Rows<N>) its subclasses' lists take in, and its code
// runs the laws through the hand-over the subclass's DeclaredModule gives.
template <class B, class Base>
class DeclaredBase : public Base,
                     public DeclaredHandOver {
public:
    using SharedRowsOwner = B;
    using DeclaredBaseType = DeclaredBase;
    using Param = ParameterDeclaration<B>;
    template <int32_t N>
    using Rows = ParameterRows<B, N>;

    DeclaredBase(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo) : Base(parent, streamInfo) {}

protected:
    // Runs before every law the subclass's list holds, own or shared, and for a row without
    // one (bookkeeping every change takes, such as a count the voices watch).
    virtual void beforeLaw(int32_t index) { static_cast<void>(index); }
    // Runs once with the subclass's table of records, before the module base takes it (which
    // reads the records through getParameterInfo: per-instance copies it hands out must be in
    // place by then) and before the subclass's constructor body.
    virtual void tableReady(const vqParameterInfo* records) { static_cast<void>(records); }

    // A stored value clamped to 0..1, NaN as 0.
    float valueOf(int32_t index) { return unitValue(this->getParameter(index)); }

private:
    template <class, class>
    friend class DeclaredModule;
};

// The base of a library module M on its existing base Base (Z6Effect, Z6MidiPart, a voice
// instrument ...): its create, its parameter table from M::parameters(), and the hand-over
// of parameter changes to the audio thread through the declarations' laws.
template <class M, class Base>
class DeclaredModule : public Base,
                       public std::conditional_t<std::is_base_of_v<DeclaredHandOver, Base>,
                                                 DeclaredModuleDetail::HandOverInBase, DeclaredHandOver>,
                       public DeclaredParameters {
    // Whether Base is a DeclaredBase: its shared rows stand in M's list.
    static constexpr bool kSharesRows = std::is_base_of_v<DeclaredHandOver, Base>;

public:
    using Param = ParameterDeclaration<M>;
    using Parameters = ParameterList<M>;

    DeclaredModule(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
        : Base(parent, streamInfo), m_pending(Parameters::kCount)
    {
        if constexpr (kSharesRows)
            sharedBase().tableReady(M::parameters().records());
        this->setupParameters(M::parameters().records(), Parameters::kPublicCount, Parameters::kCount);
    }

    static vqDSP* create(vqDSP_Parent* parent, veskPlugin::vqStreamInfo* streamInfo)
    {
        return new M(parent, streamInfo);
    }

    // Any thread: stores the value (the observer hears it) and marks it for the audio thread.
    void setParameter(int32_t index, float value) override
    {
        vqDSP::setParameter(index, value);
        m_pending.mark(index);
    }

    int32_t declaredCount() const override { return Parameters::kCount; }
    LawStatement lawStatement(int32_t index) const override
    {
        if (index < 0 || index >= Parameters::kCount)
            return LawStatement::StoredOnly;
        if (const auto* s = M::parameters().shared(index))
            return statementOf(*s);
        return statementOf(declaration(index));
    }
    const char* lawReason(int32_t index) const override
    {
        if (index < 0 || index >= Parameters::kCount)
            return nullptr;
        const auto* s = M::parameters().shared(index);
        return s ? s->reason : declaration(index).reason;
    }
    float appliedValue(int32_t index, float x) override
    {
        if (index < 0 || index >= Parameters::kCount)
            return kOwnCurve;
        if (const auto* s = M::parameters().shared(index))
            return appliedOf(*s, owner(), index, x);
        return appliedOf(declaration(index), self(), index, x);
    }

protected:
    // A stored value clamped to 0..1, NaN as 0.
    float valueOf(int32_t index) { return unitValue(this->getParameter(index)); }
    // What the law of index takes at the value stored now (its applied()).
    float applied(int32_t index) { return appliedValue(index, valueOf(index)); }

    // Runs the law of index on its stored value; laws call it to re-apply their dependents.
    void apply(int32_t index) final
    {
        if (index < 0 || index >= Parameters::kCount)
            return;
        if constexpr (kSharesRows)
            sharedBase().beforeLaw(index);
        if (const auto* s = M::parameters().shared(index))
            runLaw(*s, owner(), index);
        else
            runLaw(declaration(index), self(), index);
    }
    // The audio thread, at the start of a block or event: the laws of every marked
    // parameter, lowest index first; whether there was any.
    bool applyPending() final
    {
        return m_pending.take([this](int32_t i) { apply(i); });
    }
    // prepare (no block runs): forgets the marks, then runs every law in index order.
    void applyAll()
    {
        m_pending.clear();
        for (int32_t i = 0; i < Parameters::kCount; ++i)
            apply(i);
    }
    void clearPending() final { m_pending.clear(); }
    // Stores a value without marking it (the observer hears it): for a prepare that stores
    // values of its own making (a preset's row) before the laws it then runs itself.
    void storeUnmarked(int32_t index, float value) { vqDSP::setParameter(index, value); }
    // Any thread: marks index for the audio thread without storing, for a value stored
    // another way (a reset to the defaults, storeParameter); outside the table: ignored.
    void markPending(int32_t index) { m_pending.mark(index); }

private:
    M& self() { return static_cast<M&>(*this); }
    // The class whose laws the shared rows hold (M itself without them).
    auto& owner() { return static_cast<typename Parameters::Owner&>(self()); }
    auto& sharedBase() { return static_cast<typename Base::DeclaredBaseType&>(*this); }
    static const Param& declaration(int32_t index) { return M::parameters()[index]; }

    template <class C>
    static LawStatement statementOf(const ParameterDeclaration<C>& d)
    {
        return d.stored ? LawStatement::StoredOnly : d.hasApplied() ? LawStatement::Applied : LawStatement::OwnCurve;
    }
    template <class C>
    static float appliedOf(const ParameterDeclaration<C>& d, C& m, int32_t index, float x)
    {
        if (d.plainApplied)
            return d.plainApplied(m, x);
        if (d.indexedApplied)
            return d.indexedApplied(m, index, x);
        return d.through ? d.through->toDisplayValue(x) : kOwnCurve;
    }
    template <class C>
    void runLaw(const ParameterDeclaration<C>& d, C& m, int32_t index)
    {
        if (!d.hasLaw())
            return;
        const float stored = this->getParameter(index);
        const float x = d.raw ? stored : unitValue(stored);
        if (d.plainLaw)
            d.plainLaw(m, x);
        else
            d.indexedLaw(m, index, x);
    }

    PendingMarks<DeclaredModuleDetail::kMaximumCount> m_pending;
};

} // namespace Vesk::Z6
