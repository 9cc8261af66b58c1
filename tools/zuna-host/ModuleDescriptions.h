#pragma once
// One line about each type of the engine's module library, as `zuna-host modules` lists it,
// and which types are there only to try out the engine (none of the product's patches uses
// them).

namespace zunahost {

struct ModuleDescription {
    const char* type;
    const char* text;
    bool test; // a type for trying out the engine, not for the user
};

// The line of a type, or null when it has none.
const ModuleDescription* moduleDescription(const char* type);

} // namespace zunahost
