#pragma once
// The organ's part types in the engine's module registry.

namespace organ {
// Registers the organ's three part types, ahead of the engine's library: the organ part
// (an instrument), the amplifier and the cabinet (plain parts). A type without its module
// yet is registered without a factory; the patch then leaves its part out.
void registerPartTypes();
} // namespace organ
