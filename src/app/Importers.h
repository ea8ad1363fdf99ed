#pragma once
// The importers of other programs' mail. They are eight libraries that a start does not use, so the
// application loads them as a module on the first import; the tests and the tools link them.
namespace tbv::app {

// Registers the standard importers in the importer list on the first call; false when they cannot
// be loaded (logged): the import then finds no program.
bool loadImporters();

// The one symbol the importers' module exports: it registers them.
using ImportersModuleEntry = void (*)();
inline constexpr const char *kImportersModuleEntrySymbol = "tbvImportersModuleRegister";

} // namespace tbv::app
