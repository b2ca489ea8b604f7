/* The public header compiles as strict C: a C host can declare and take
 * everything the plug-in exports. */
#include "wmlfilter.h"

typedef void (*AnyEntry)(void);

const AnyEntry wml_c_entry_points[] = {
    (AnyEntry)&VwGetRtns,     (AnyEntry)&VwGetInfo,       (AnyEntry)&VwAllocProc,
    (AnyEntry)&VwFreeProc,    (AnyEntry)&VwSetUser,       (AnyEntry)&VwSetSoRtn,
    (AnyEntry)&VwLocalUp,     (AnyEntry)&VwLocalDown,     (AnyEntry)&VwGetData,
    (AnyEntry)&VwSetData,     (AnyEntry)&VwStreamTell,    (AnyEntry)&VwStreamSeek,
    (AnyEntry)&VwStreamOpen,  (AnyEntry)&VwStreamSection, (AnyEntry)&VwStreamRead,
    (AnyEntry)&VwStreamClose, (AnyEntry)&VwDoSpecial,     &VwStreamReadRecord,
    &VwGetSectionDataFunc,    &VwSetSectionDataFunc,      &SODummy,
};

const void *const wml_c_data[] = {WmlOverlayId, &version};

int wml_c_file_ops_size(void) { return (int)sizeof(struct WmlHostFileOps); }
