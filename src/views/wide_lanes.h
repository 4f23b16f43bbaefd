#pragma once
// Whether the scans may use the 32-byte lanes of AVX2, and how code that uses
// them is marked. They are chosen at run time, so only the code between
// TEXTPEEK_BEGIN_AVX2 and TEXTPEEK_END_AVX2 is built for them: lambdas and
// inlined templates there too, which a function's own target attribute
// would not reach.
//
// TEXTPEEK_NO_AVX2 leaves them out, so that tests can run the 16-byte lanes
// and library searches that machines without AVX2 use.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(TEXTPEEK_NO_AVX2)
#define TEXTPEEK_AVX2_LANES 1
#include <immintrin.h>
#if defined(__clang__)
#define TEXTPEEK_BEGIN_AVX2 \
    _Pragma("clang attribute push (__attribute__((target(\"avx2\"))), apply_to = function)")
#define TEXTPEEK_END_AVX2 _Pragma("clang attribute pop")
#else
#define TEXTPEEK_BEGIN_AVX2 _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define TEXTPEEK_END_AVX2 _Pragma("GCC pop_options")
#endif

namespace textpeek {
// Whether this processor has the lanes; asked once.
inline bool avx2_at_hand() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}
}  // namespace textpeek
#endif
