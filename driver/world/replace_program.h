// Program replacement, applied at the backend's next pass.
#pragma once

// Replaces the programs whose replacement was asked for since the last pass.
void replace_programs();
