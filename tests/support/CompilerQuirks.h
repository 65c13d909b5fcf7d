#pragma once

// g++ 12 at -O2 warns that an optional<string> in a table of cases may be destroyed unset, on the
// path that would unwind a half-built table: a false positive of that compiler alone. A test whose
// table draws it stands between these two marks, which silence that one warning for g++ only.
#if defined(__GNUC__) && !defined(__clang__)
#define TESSALY_TABLE_OF_OPTIONALS_BEGIN \
    _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wmaybe-uninitialized\"")
#define TESSALY_TABLE_OF_OPTIONALS_END _Pragma("GCC diagnostic pop")
#else
#define TESSALY_TABLE_OF_OPTIONALS_BEGIN
#define TESSALY_TABLE_OF_OPTIONALS_END
#endif
