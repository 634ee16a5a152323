// cpu_path.h - which vector code the projection and composition run.
// Not for use outside sv/.
#ifndef SV_CPU_PATH_H
#define SV_CPU_PATH_H

enum ISV_CPU_PATH_E {
    ISV_CPU_PATH_BASELINE = 0, // the build's own instruction set
    ISV_CPU_PATH_AVX2 = 1,     // AVX2 and FMA
    ISV_CPU_PATH_AVX512 = 2,   // AVX-512 F and BW besides
};

// The widest path this processor runs, decided once. The environment variable
// SV_CPU_DISABLE can take paths away ("AVX512", or "AVX2" for both), so that
// every path's exactness can be tested on one machine.
ISV_CPU_PATH_E ISV_CpuPath(void);

#endif // SV_CPU_PATH_H
