// Simulator: to be written.
