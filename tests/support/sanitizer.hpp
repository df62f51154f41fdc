// Whether this test binary runs under a sanitizer that reserves a large part
// of the address space for its shadow memory and allocator (ASan, TSan,
// MSan). Tests that cap RLIMIT_AS cannot run there: the runtime's own
// mappings fail first, and it ends or hangs instead of the code under test.
#pragma once

namespace jupiter::support {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define JUPITER_TEST_SANITIZED_ADDRESS_SPACE 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer)
#define JUPITER_TEST_SANITIZED_ADDRESS_SPACE 1
#endif
#endif

#ifdef JUPITER_TEST_SANITIZED_ADDRESS_SPACE
inline constexpr bool kSanitizedAddressSpace = true;
#else
inline constexpr bool kSanitizedAddressSpace = false;
#endif

}  // namespace jupiter::support
