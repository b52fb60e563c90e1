/* The interface a native library includes: the environment and its table of functions. */
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

#ifdef __cplusplus
}
#endif
