// Private stand-ins for services whose modules are not in the tree yet. Each
// is a weak definition; the real one, once linked, takes precedence. Remove
// an entry as soon as its module lands.
#include "AgtLibSupportSave.h"

#define AGT_STANDIN __attribute__((weak))

AGT_STANDIN int create_ss_after_heartbeat_failure() { return 0; }
