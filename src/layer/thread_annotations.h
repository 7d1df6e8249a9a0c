// Clang's thread-safety attributes, so that the compiler checks which state
// is touched under hookMutex (the clang build with -Wthread-safety). Empty for
// other compilers.
#pragma once

#if defined(__clang__)
#define TAMSELL_THREAD_ATTRIBUTE(x) __attribute__((x))
#else
#define TAMSELL_THREAD_ATTRIBUTE(x)
#endif

#define TAMSELL_CAPABILITY(name) TAMSELL_THREAD_ATTRIBUTE(capability(name))
#define TAMSELL_SCOPED_CAPABILITY TAMSELL_THREAD_ATTRIBUTE(scoped_lockable)
#define TAMSELL_GUARDED_BY(lock) TAMSELL_THREAD_ATTRIBUTE(guarded_by(lock))
#define TAMSELL_REQUIRES(...) TAMSELL_THREAD_ATTRIBUTE(requires_capability(__VA_ARGS__))
#define TAMSELL_EXCLUDES(...) TAMSELL_THREAD_ATTRIBUTE(locks_excluded(__VA_ARGS__))
#define TAMSELL_ACQUIRE(...) TAMSELL_THREAD_ATTRIBUTE(acquire_capability(__VA_ARGS__))
#define TAMSELL_RELEASE(...) TAMSELL_THREAD_ATTRIBUTE(release_capability(__VA_ARGS__))
#define TAMSELL_TRY_ACQUIRE(...) TAMSELL_THREAD_ATTRIBUTE(try_acquire_capability(__VA_ARGS__))
#define TAMSELL_NO_THREAD_SAFETY_ANALYSIS TAMSELL_THREAD_ATTRIBUTE(no_thread_safety_analysis)
