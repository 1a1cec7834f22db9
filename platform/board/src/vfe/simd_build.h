// The frame path's loops are built twice, for the baseline processor and for
// AVX2, and Avx2Loops() picks one at run time: the AVX2 build's functions lie
// between VFE_AVX2_BEGIN and VFE_AVX2_END.
#ifndef VFE_SIMD_BUILD_H
#define VFE_SIMD_BUILD_H

#include <immintrin.h>

#ifdef __clang__
#define VFE_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define VFE_AVX2_END _Pragma("clang attribute pop")
#else
#define VFE_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define VFE_AVX2_END _Pragma("GCC pop_options")
#endif

#endif  // VFE_SIMD_BUILD_H
