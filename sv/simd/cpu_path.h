// cpu_path.h - which code the projection and composition run: the plain
// reference code or the vector kernels of sv/simd/. Not for use outside sv/.
#ifndef SV_CPU_PATH_H
#define SV_CPU_PATH_H

enum ISV_CPU_PATH_E {
    ISV_CPU_PATH_REFERENCE = 0, // plain scalar code only: every point projected exactly
    ISV_CPU_PATH_BASELINE = 1,  // the build's own vector instructions
    ISV_CPU_PATH_AVX2 = 2,      // AVX2 and FMA
    ISV_CPU_PATH_AVX512 = 3,    // AVX-512 F and BW besides
};

// The path in use: the widest this processor runs, decided once. The
// environment variable SV_CPU_DISABLE can take paths away ("AVX512", "AVX2"
// for both, "SIMD" for every vector path), so that every path's exactness can
// be tested on one machine.
ISV_CPU_PATH_E ISV_CpuPath(void);

// The widest path this processor runs, whatever the environment says.
ISV_CPU_PATH_E ISV_CpuPathWidest(void);

// Makes ePath the path in use (no wider than the processor's); for tests that
// compare the paths. Not while an update runs.
void ISV_SetCpuPath(ISV_CPU_PATH_E ePath);

#endif // SV_CPU_PATH_H
