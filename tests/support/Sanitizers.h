// The sanitizer that instruments this build, for the tests that watch a run's memory or threads:
// the sanitizers reserve address space and keep memory of their own, and the thread sanitizer runs
// a background thread in every program.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define KX_TEST_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KX_TEST_THREAD_SANITIZER 1
#endif
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(KX_TEST_THREAD_SANITIZER)
#define KX_TEST_SANITIZED_MEMORY 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KX_TEST_SANITIZED_MEMORY 1
#endif
#endif
