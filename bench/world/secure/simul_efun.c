// No simulated efuns in the benchmark world.
