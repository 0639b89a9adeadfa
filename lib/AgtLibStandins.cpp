// Private stand-ins for the start-up services whose owners are not in the
// tree yet: the library's event registration and the re-creation of the
// recorded virtual ports. Each is a weak definition that succeeds without
// doing anything, so start-up runs; the real definition, once linked, takes
// precedence. Remove an entry as soon as its owner lands.
#include "AgtLibLower.h"

#define AGT_STANDIN __attribute__((weak))

AGT_STANDIN int hba_registerForEvents() { return 0; }
AGT_STANDIN int vport_db_init() { return 0; }
