#pragma once
// The base of an insert effect whose twelve slots are declared one by one. DeclaredFX<M> sits
// between the member class M and FX and gives M its slot kinds and defaults, setParameter
// (range check, store, the slot's law), getParameterName, getParameterDisplay and the runs of
// the laws init makes. Each slot is declared once, with its enumerator, name, kind, default,
// law, value text and what the law applies side by side, in M::slotList() at the top of M's
// section of the source:
//
//   Before (three places per slot):
//     const char* const kFilterNames[12] = {nullptr, "", "Cutoff", ...};
//     void FX_Filter::derive(int32_t index) { ... case Reso: m_resonance = 0.988f * v; ... }
//     void FX_Filter::getParameterDisplay(...) { ... case Mode: print(...) ... }
//   After:
//     const FX_Filter::Slots& FX_Filter::slotList()
//     {
//         static constexpr Slots kSlots{
//             "Vintage Filter",
//             Param(Mix, nullptr, FXKindMix, 0.5f)
//                 .law([](FX_Filter& m, float v) { m.m_mix = v; })
//                 .applied([](const FX_Filter&, float v) { return 100.0f * v; }),
//             Param(Mode, "Mode", FXKindNone, 0.0f)
//                 .law([](FX_Filter& m, float v) { m.m_output = fxtext::choice(5.9f * v, 5); })
//                 .text([](const FX_Filter& m, double, char* t) { fxtext::print(t, "%s", kModes[m.m_output]); })
//                 .appliedChoice([](const FX_Filter&, float v) { return fxtext::choice(5.9f * v, 5); }, kModes),
//             ...
//         };
//         return kSlots;
//     }
//
// The list is a constant: the effect's label, then a declaration per used slot, each placed
// at the slot its enumerator names (any order; a slot named twice does not compile). A slot
// without a declaration is unused: blank name, no kind, 0, no law, the generic "%" text, as
// an unused slot always showed. Per declaration:
//   name                 nullptr: the kind's generic name; "": a blank name
//   .nameBy(f)           f(m): the name read from the member's state where it depends on
//                        it (a slot named only where it acts); it stands in for name
//   kind, default        the slot's FXParamKind (its generic name and text) and its value at
//                        construction
//   .law(f)              f(m, v) runs when the slot is set (setParameter, on whichever
//                        thread sets it: the audio thread in a running part) and in init's
//                        runs; v is the stored value, within 0 .. 1. A body several
//                        slots shared in the old switch becomes one named lambda they all
//                        name; one that needs the index takes (M&, int32_t index, float v).
//                        store<&M::m_mix>: a law that only keeps v in a field; its slot
//                        then applies .applied(percent) when its text is the generic 100 v %.
//   .text(f)             f(m, v, text) writes the value text (v as double or float, as the
//                        old switch read it: keep its arithmetic); without: the kind's text
// and what the law hands the DSP, which tests/organ/chain/fx/test_fx_slot_laws.cpp reads to
// hold it to the text:
//   .applied(f)          f(m, v): the number the text shows at v, computed from what the
//                        DSP takes, in the unit the text shows there (Hz where it shows
//                        kHz; the slot holds v when it is asked, so f may read what the law
//                        set); kOwnCurve in a state where the DSP's quantity has no such
//                        number (then .ownCurve("when") beside it says which)
//   .appliedChoice(f, names)  a stepped slot: f(m, v) is the step the law acts on and the
//                        text shows names[step]
//   .ownCurve("why")     the DSP's quantity has no counterpart in the text (a coefficient, a
//                        curve of its own, or a text that shows one value while the law
//                        applies another: say both)
//   .storedOnly("why")   no law: the value is read where it is used (process, another law)
//   .unused()            a slot no one reads that only keeps a default other than 0 (or a
//                        kind): declared for its value, unused as an undeclared slot is
// A used slot states one of these; the list does not compile otherwise.
//
// Converting a member: derive from DeclaredFX<M> (keep a shared slot layout as a second
// base), declare `static const Slots& slotList();` public, drop derive, setParameter,
// getParameterName, getParameterDisplay, the names array and the constructor's kinds and
// defaults. Keep the float arithmetic of every law and text exactly (renders and texts stay
// byte-identical): a law reading paramValue[k] reads m.paramValue[k]; derive(k) becomes
// m.apply(k). init keeps its order: `for (i = 0; i < 12; ++i) derive(i);` becomes applyAll();
// a run over part of the slots applyRange(first, last); single derive(i) calls apply(i).
// A subclass that only renames a member answers label(); one that declares the slots anew
// derives from DeclaredFX<Sub, Member> and declares all twelve.

#include "engine/core/modules/DeclaredModule.h"
#include "organ/chain/fx/FX.h"
#include "organ/chain/fx/FX_SlotTexts.h"

#include <array>
#include <cstdint>
#include <type_traits>

namespace organ {

using Vesk::Z6::kOwnCurve;
using Vesk::Z6::LawStatement;

// The face of a declared member that tests read without knowing its class.
class FXSlotLaws {
public:
    virtual ~FXSlotLaws() = default;
    // Whether the slot is declared at all (an unused slot is not).
    virtual bool slotUsed(int32_t index) const = 0;
    virtual LawStatement slotStatement(int32_t index) const = 0;
    // The ownCurve() or storedOnly() text; null when there is none.
    virtual const char* slotReason(int32_t index) const = 0;
    // The number the text shows at v by what the law applies, or for a stepped slot the
    // step; NaN where there is none.
    virtual float slotApplied(int32_t index, float v) const = 0;
    // A stepped slot's texts by step (null when the slot is not stepped) and their count.
    virtual const char* const* slotChoices(int32_t index, int32_t& count) const = 0;
};

// One slot of member M: name, kind, default, law, text and what the law applies.
template <class M>
struct FXSlotDeclaration {
    using Law = void (*)(M& fx, float v);
    using IndexedLaw = void (*)(M& fx, int32_t index, float v);
    using Text = void (*)(const M& fx, double v, char* text);
    using FloatText = void (*)(const M& fx, float v, char* text);
    using Applied = float (*)(const M& fx, float v);
    using Step = int32_t (*)(const M& fx, float v);
    using NameOf = const char* (*)(const M& fx);

    constexpr FXSlotDeclaration() = default;
    constexpr FXSlotDeclaration(int32_t slot, const char* slotName, int32_t slotKind, float defaultValue)
        : index(slot), name(slotName), kind(slotKind), initial(defaultValue), used(true)
    {
    }

    constexpr FXSlotDeclaration law(Law f) const
    {
        return with([f](auto& d) { d.plainLaw = f; });
    }
    constexpr FXSlotDeclaration law(IndexedLaw f) const
    {
        return with([f](auto& d) { d.indexedLaw = f; });
    }
    constexpr FXSlotDeclaration nameBy(NameOf f) const
    {
        return with([f](auto& d) { d.nameOf = f; });
    }
    constexpr FXSlotDeclaration text(Text f) const
    {
        return with([f](auto& d) { d.doubleText = f; });
    }
    constexpr FXSlotDeclaration text(FloatText f) const
    {
        return with([f](auto& d) { d.floatText = f; });
    }
    constexpr FXSlotDeclaration applied(Applied f) const
    {
        return with([f](auto& d) { d.appliedValue = f; });
    }
    template <int32_t N>
    constexpr FXSlotDeclaration appliedChoice(Step f, const char* const (&names)[N]) const
    {
        const char* const* texts = names;
        return with([f, texts](auto& d) {
            d.appliedStep = f;
            d.choices = texts;
            d.choiceCount = N;
        });
    }
    constexpr FXSlotDeclaration ownCurve(const char* why) const
    {
        return with([why](auto& d) { d.reason = why; });
    }
    constexpr FXSlotDeclaration storedOnly(const char* why) const
    {
        return with([why](auto& d) {
            d.reason = why;
            d.stored = true;
        });
    }

    constexpr FXSlotDeclaration unused() const
    {
        return with([](auto& d) { d.blank = true; });
    }

    constexpr bool hasLaw() const { return plainLaw || indexedLaw; }
    constexpr bool hasApplied() const { return appliedValue || appliedStep; }

    int32_t index = -1;
    const char* name = "";
    NameOf nameOf = nullptr;
    int32_t kind = FXKindNone;
    float initial = 0.0f;
    bool used = false;
    Law plainLaw = nullptr;
    IndexedLaw indexedLaw = nullptr;
    Text doubleText = nullptr;
    FloatText floatText = nullptr;
    Applied appliedValue = nullptr;
    Step appliedStep = nullptr;
    const char* const* choices = nullptr;
    int32_t choiceCount = 0;
    const char* reason = nullptr;
    bool stored = false;
    bool blank = false; // .unused()

private:
    template <class Change>
    constexpr FXSlotDeclaration with(Change change) const
    {
        FXSlotDeclaration d = *this;
        change(d);
        return d;
    }
};

// A member's label and its twelve slots, each declaration at the slot it names.
template <class M>
class FXSlotList {
public:
    using Declaration = FXSlotDeclaration<M>;

    template <class... D>
    constexpr FXSlotList(const char* effectLabel, const D&... declarations) : label(effectLabel)
    {
        static_assert(sizeof...(D) <= FX::kParameterCount, "at most twelve slots");
        const int32_t placed[] = {0, (place(declarations), 0)...};
        static_cast<void>(placed);
    }

    constexpr const Declaration& operator[](int32_t index) const { return m_slots[static_cast<size_t>(index)]; }

    const char* label = "";

private:
    constexpr void place(const Declaration& d)
    {
        if (d.index < 0 || d.index >= FX::kParameterCount)
            Vesk::Z6::DeclaredModuleDetail::declarationFault("a slot stands outside 0..11");
        Declaration& at = m_slots[static_cast<size_t>(d.index)];
        if (at.used)
            Vesk::Z6::DeclaredModuleDetail::declarationFault("a slot is declared twice");
        if (d.blank && (d.hasLaw() || d.hasApplied() || d.reason || d.doubleText || d.floatText))
            Vesk::Z6::DeclaredModuleDetail::declarationFault("an unused() slot has a law, a text or a statement");
        if (!d.blank && !d.hasApplied() && !d.reason)
            Vesk::Z6::DeclaredModuleDetail::declarationFault(
                "a slot states neither applied(), appliedChoice(), ownCurve() nor storedOnly()");
        if (d.stored && (d.hasLaw() || d.hasApplied()))
            Vesk::Z6::DeclaredModuleDetail::declarationFault("a storedOnly() slot has a law or an applied value");
        at = d;
    }

    std::array<Declaration, FX::kParameterCount> m_slots{};
};

namespace fxdeclared {
// Stands for the face in a DeclaredFX whose base already has it.
struct FaceInBase {};
} // namespace fxdeclared

// Base: FX, or a declared member M derives from and whose slots M declares anew, all twelve
// (the step flanger on the flanger).
template <class M, class Base = FX>
class DeclaredFX : public Base,
                   public std::conditional_t<std::is_base_of_v<FXSlotLaws, Base>, fxdeclared::FaceInBase, FXSlotLaws> {
public:
    using Param = FXSlotDeclaration<M>;
    using Slots = FXSlotList<M>;

    DeclaredFX()
    {
        for (int32_t i = 0; i < FX::kParameterCount; ++i) {
            this->paramKind[i] = slot(i).kind;
            this->paramValue[i] = slot(i).initial;
        }
    }

    // Stores the value and runs the slot's law, on the caller's thread: no lock, no
    // allocation.
    void setParameter(int32_t index, float value) override
    {
        if (!valid(index))
            return;
        // The laws are written for 0 .. 1: a value outside (a corrupt state, a harness)
        // would index past their tables or feed back past unity.
        this->paramValue[index] = Vesk::Z6::unitValue(value);
        apply(index);
    }

    void getParameterName(int32_t index, char* text) override
    {
        if (!text)
            return;
        text[0] = '\0';
        if (index == FX::kEffectName) {
            fxtext::print(text, "%s", label());
        } else if (valid(index)) {
            const auto& d = slot(index);
            const char* name = d.nameOf ? d.nameOf(self()) : d.name;
            fxtext::print(text, "%s", name ? name : FX::kindName(this->paramKind[index]));
        }
    }

    void getParameterDisplay(int32_t index, char* text) override
    {
        if (!text)
            return;
        text[0] = '\0';
        if (!valid(index))
            return;
        const auto& d = slot(index);
        const float v = this->paramValue[index];
        if (d.doubleText)
            d.doubleText(self(), static_cast<double>(v), text);
        else if (d.floatText)
            d.floatText(self(), v, text);
        else
            FX::formatKindValue(this->paramKind[index], v, text); // the kind's text
    }

    bool slotUsed(int32_t index) const override { return valid(index) && slot(index).used && !slot(index).blank; }
    LawStatement slotStatement(int32_t index) const override
    {
        if (!valid(index) || slot(index).stored || !slotUsed(index))
            return LawStatement::StoredOnly;
        return slot(index).hasApplied() ? LawStatement::Applied : LawStatement::OwnCurve;
    }
    const char* slotReason(int32_t index) const override { return valid(index) ? slot(index).reason : nullptr; }
    float slotApplied(int32_t index, float v) const override
    {
        if (!valid(index))
            return kOwnCurve;
        const auto& d = slot(index);
        if (d.appliedValue)
            return d.appliedValue(self(), v);
        if (d.appliedStep)
            return static_cast<float>(d.appliedStep(self(), v));
        return kOwnCurve;
    }
    const char* const* slotChoices(int32_t index, int32_t& count) const override
    {
        count = valid(index) ? slot(index).choiceCount : 0;
        return valid(index) ? slot(index).choices : nullptr;
    }

protected:
    // The effect's name; a member that shares its class's slots under another name answers
    // its own.
    virtual const char* label() const { return M::slotList().label; }

    // A law that stores the value as it stands in a field of M (a mix, a share):
    // .law(store<&M::m_mix>).
    template <float M::*Field>
    static void store(M& fx, float v)
    {
        fx.*Field = v;
    }
    // What a slot shows and applies whose text is the generic 100 v % and whose law hands the
    // DSP v as a share: .applied(percent).
    static float percent(const M&, float v) { return 100.0f * v; }

    // Runs the law of slot index on its stored value.
    void apply(int32_t index)
    {
        if (!valid(index))
            return;
        const auto& d = slot(index);
        if (d.plainLaw)
            d.plainLaw(self(), this->paramValue[index]);
        else if (d.indexedLaw)
            d.indexedLaw(self(), index, this->paramValue[index]);
    }
    // The laws of slots first..last, in slot order (init).
    void applyRange(int32_t first, int32_t last)
    {
        for (int32_t i = first; i <= last; ++i)
            apply(i);
    }
    void applyAll() { applyRange(0, FX::kParameterCount - 1); }

private:
    static bool valid(int32_t index) { return index >= 0 && index < FX::kParameterCount; }
    static const FXSlotDeclaration<M>& slot(int32_t index) { return M::slotList()[index]; }
    M& self() { return static_cast<M&>(*this); }
    const M& self() const { return static_cast<const M&>(*this); }
};

} // namespace organ
