// The lower-level calls the object layer makes: the adapter access library
// and the start-up services of the event and virtual-port modules.
#pragma once

#include "kvxl.h"
#include "kvxl_aen.h"
#include "kvxl_diag.h"
#include "kvxl_eth.h"
#include "kvxl_flash.h"
#include "kvxl_ioc_cmd.h"
#include "kvxl_port.h"

// Offset of the adapter MAC in the CEE attributes.
constexpr size_t CEE_ATTR_MAC_OFFSET = 822;

// Event registration of the library (0 on success) and the re-creation of
// the recorded virtual ports (0 on success), run once by start-up.
int hba_registerForEvents();
int vport_db_init();
