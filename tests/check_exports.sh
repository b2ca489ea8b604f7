#!/usr/bin/env bash
# Checks the dynamic symbol table of the plug-in: exactly the interface's
# entry points and data are defined, and the only undefined symbols outside
# the C/C++ runtime are the six host services.
set -euo pipefail
lib=$1
expected="SODummy VwAllocProc VwDoSpecial VwFreeProc VwGetData VwGetInfo VwGetRtns
VwGetSectionDataFunc VwLocalDown VwLocalUp VwSetData VwSetSectionDataFunc VwSetSoRtn
VwSetUser VwStreamClose VwStreamOpen VwStreamRead VwStreamReadRecord VwStreamSection
VwStreamSeek VwStreamTell WmlInit WmlOverlayId version"
defined=$(nm -D --defined-only "$lib" | awk '{print $3}' | sed 's/@.*//' | sort -u | tr '\n' ' ')
want=$(echo $expected | tr ' ' '\n' | sort -u | tr '\n' ' ')
if [ "$defined" != "$want" ]; then
  echo "defined symbols differ"; echo " got:  $defined"; echo " want: $want"; exit 1
fi
undef=$(nm -D --undefined-only "$lib" | awk '{print $2}' | sed 's/@.*//' | sort -u)
hosts=$(echo "$undef" | grep -E '^(SYSNative|UTGetGlobalOption)' | tr '\n' ' ')
if [ "$hosts" != "SYSNativeAlloc SYSNativeFree SYSNativeLock SYSNativeReAlloc SYSNativeUnlock UTGetGlobalOption " ]; then
  echo "host services differ: $hosts"; exit 1
fi
# Everything else must come from the C/C++ runtime (or the sanitizer runtime);
# clang turns a memcmp tested only for equality into bcmp.
other=$(echo "$undef" | grep -vE '^(SYSNative|UTGetGlobalOption)' | grep -vE \
  '^(_Z|__cxa_|__gxx_|__stack_chk|__asan|__ubsan|__sanitizer|__lsan|_Unwind|_ITM_|__gmon_start__|__libc_|__errno_location|__ctype_|__assert_fail|mem|bcmp|str|calloc|malloc|free|realloc|abort|fprintf|printf|puts|write|__printf_chk|__fprintf_chk|__memcpy_chk|__memset_chk|__strcpy_chk|__stpcpy_chk|__strncpy_chk|__sprintf_chk|__snprintf_chk|dl_iterate_phdr|__tls_get_addr|__isoc99_|__isoc23_|fflush|stderr|stdout|fwrite|fputc|fputs|getenv|__cxa_finalize)' || true)
if [ -n "$other" ]; then
  echo "unexpected undefined symbols:"; echo "$other"; exit 1
fi
echo "exports ok"
