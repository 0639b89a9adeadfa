// Private stand-ins for services whose modules are not in the tree yet. Each
// is a weak definition; the real one, once linked, takes precedence. Remove
// an entry as soon as its module lands.
#include "AgtLibSupportSave.h"
#include "AgtLibVport.h"

#define AGT_STANDIN __attribute__((weak))

AGT_STANDIN int vport_db_init() { return 0; }
AGT_STANDIN void nxmHandleVportAen(const char *, const kvx_lport_aen_data_s *, kvx_lport_aen_event) {}
AGT_STANDIN int create_ss_after_heartbeat_failure() { return 0; }
