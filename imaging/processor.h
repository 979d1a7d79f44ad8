// What the processor the program runs on offers: the cores the process may use, and AVX2 for the
// passes built in two kinds (portable and AVX2) to choose between.
#pragma once

// Whether the processor runs AVX2 instructions; false where the build has no AVX2 passes.
// Defined in a file built without -mavx2, so it is safe to call on any processor.
bool ProcessorHasAvx2();

// The cores the process may run on (its affinity); 1 when that cannot be told.
int UsableCores();
