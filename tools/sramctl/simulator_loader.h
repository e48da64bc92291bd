// The simulated QuorApi, reached at run time. sramctl links no QuorApi, so that it starts on a
// board whose QuorApi has only the four entry points. Image mode, the demo and the verifier load
// the simulator by its path before the library's device object binds: the device object's lookup
// of QuorApi by its bare name then finds the simulator already loaded, never a board's library.
//
// simulator_loader.cpp also defines the simulator's control functions of sim/quorsim.h, from its
// list QUORSIM_CONTROLS, as calls through the functions it resolves, so that the code which uses
// them (the image target, the demo, the verifier) reads as it would with the simulator linked.
// Calling one before load_simulator() has succeeded ends the process.
#ifndef TOOLS_SRAMCTL_SIMULATOR_LOADER_H
#define TOOLS_SRAMCTL_SIMULATOR_LOADER_H

#include <QString>

namespace sramctl {

// The environment variable that names the simulator's file, in place of the places below.
inline constexpr const char simulator_variable[] = "SRAMCTL_SIMULATOR";

// Loads the simulator, once per process: the file that SRAMCTL_SIMULATOR names, or else the
// first that exists of the simulator as built beside sramctl and as installed with it. Resolves
// every control function, and checks that QuorApi by its bare name is this same library. Throws
// Failure (exit status 1) when the simulator is not found, does not load, lacks a control
// function, or is not the QuorApi that the device object would find.
void load_simulator();

// The simulator's file, once loaded; empty before.
QString simulator_file();

}  // namespace sramctl

#endif
