// The frame path's loops are built twice, for the baseline processor and for
// AVX2, and Avx2Loops() picks one at run time: the AVX2 build's functions lie
// between VFE_AVX2_BEGIN and VFE_AVX2_END. A few that gain much from the
// byte permutes of AVX-512 VBMI have a third build (VbmiLoops()), between
// VFE_VBMI_BEGIN and VFE_VBMI_END.
#ifndef VFE_SIMD_BUILD_H
#define VFE_SIMD_BUILD_H

#include <immintrin.h>

#ifdef __clang__
#define VFE_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define VFE_AVX2_END _Pragma("clang attribute pop")
#define VFE_VBMI_BEGIN \
  _Pragma("clang attribute push(__attribute__((target(\"avx2,avx512f,avx512bw,avx512vbmi\"))), apply_to = function)")
#define VFE_VBMI_END _Pragma("clang attribute pop")
#else
#define VFE_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define VFE_AVX2_END _Pragma("GCC pop_options")
#define VFE_VBMI_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,avx512f,avx512bw,avx512vbmi\")")
#define VFE_VBMI_END _Pragma("GCC pop_options")
#endif

#endif  // VFE_SIMD_BUILD_H
