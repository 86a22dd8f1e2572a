#pragma once
// LISTENER_RT marks a function that runs on the host's render thread. Such a function never
// allocates, frees, waits, logs or throws. Where the compiler knows [[clang::nonblocking]],
// RealtimeSanitizer checks that at run time (the rtsan preset); elsewhere the allocation-counting
// tests check it.

#if defined(__has_cpp_attribute)
#if __has_cpp_attribute(clang::nonblocking)
#define LISTENER_RT [[clang::nonblocking]]
#endif
#endif
#ifndef LISTENER_RT
#define LISTENER_RT
#endif
