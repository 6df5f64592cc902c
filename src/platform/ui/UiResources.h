#pragma once

namespace lockwarden {

// Registers the compiled-in resources (sounds, the manual). They live in a static library,
// whose unreferenced parts the linker would otherwise drop. Safe to call more than once.
void InitUiResources();

}  // namespace lockwarden
