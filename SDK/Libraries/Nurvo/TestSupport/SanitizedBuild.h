// Whether the tests run in a sanitized build (AddressSanitizer or
// ThreadSanitizer, unoptimised), which spends many times as long on each
// frame or sample as an optimised one: tests that keep pace with a card run
// its clock or its sample rate slower there.
#ifndef NURVO_TESTSUPPORT_SANITIZEDBUILD_H
#define NURVO_TESTSUPPORT_SANITIZEDBUILD_H

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NURVO_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NURVO_SANITIZED_BUILD 1
#endif
#endif

#ifdef NURVO_SANITIZED_BUILD
constexpr bool NurvoSanitizedBuild = true;
#else
constexpr bool NurvoSanitizedBuild = false;
#endif

#endif // NURVO_TESTSUPPORT_SANITIZEDBUILD_H
