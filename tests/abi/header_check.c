/* Compiled, not run: the public header in C and C++, by every compiler for
 * every target the machine has (header_compilers.sh), alone and with
 * <windows.h> before or after it.  Each check is a type that cannot exist
 * when it fails. */
#if defined(VOND_WINDOWS_FIRST)
#include <windows.h>
#endif
#include "vondapi.h"
#if defined(VOND_WINDOWS_AFTER)
#include <windows.h>
#endif

#include <stddef.h>

#define VOND_CHECK(name, cond) typedef char name[(cond) ? 1 : -1]

/* The member header as it stands in a library: 26 bytes, no padding. */
VOND_CHECK(header_is_26, sizeof(VOND_MEMBER_HEADER) == 26);
VOND_CHECK(packed_size_at_1, offsetof(VOND_MEMBER_HEADER, dwPackedSize) == 1);
VOND_CHECK(size_at_5, offsetof(VOND_MEMBER_HEADER, dwSize) == 5);
VOND_CHECK(date_at_9, offsetof(VOND_MEMBER_HEADER, usDate) == 9);
VOND_CHECK(time_at_11, offsetof(VOND_MEMBER_HEADER, usTime) == 11);
VOND_CHECK(name_at_13, offsetof(VOND_MEMBER_HEADER, szFileName) == 13);
/* The packing ends with the header: what follows is laid out as usual. */
struct after_header { char c; int32_t i; };
VOND_CHECK(packing_restored, offsetof(struct after_header, i) == sizeof(int32_t));
VOND_CHECK(version_is_set, VONDAPI_VERSION >= 10000);

#if defined(_WIN32)
/* A 16-bit result arrives as the host's int; the table's handle is pointer-sized. */
VOND_CHECK(vond_gives_int, sizeof(VOND_INT) == sizeof(int));
VOND_CHECK(handle_is_pointer, sizeof(VOND_HGLOBAL) == sizeof(void*));
#else
VOND_CHECK(vond_gives_int16, sizeof(VOND_INT) == 2);
#endif

#if defined(VOND_WINDOWS_FIRST) || defined(VOND_WINDOWS_AFTER)
/* The host's own FAR PASCAL routines and the system's HGLOBAL fit the
 * header's types as they are. */
static WORD FAR PASCAL host_get(void) { return 0xFFFF; }
static WORD FAR PASCAL host_put(WORD c) { return (WORD)(c > 255); }
int vond_header_check(void);
int vond_header_check(void) {
    INPUTPROC get = host_get;
    OUTPUTPROC put = host_put;
    VOND_HGLOBAL h = 0;
    HGLOBAL system_handle = h;
    return get() == 0xFFFF && put(1) == 0 && system_handle == NULL;
}
#else
int vond_header_check(void);
int vond_header_check(void) { return VONDAPI_VERSION; }
#endif
