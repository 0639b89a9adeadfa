/* The adapter access library: plain C interface over the adapter drivers. */
#ifndef KVXL_H
#define KVXL_H

#include "kvxl_types.h"
#include "kvxl_ioctl.h"
#include "kvxl_handle.h"
#include "kvxl_drvparam.h"
#include "kvxl_enum.h"
#include "kvxl_file.h"
#include "kvxl_flash.h"
#include "kvxl_aen.h"
#include "kvxl_rport.h"
#include "kvxl_scsi.h"
#include "kvxl_boot.h"
#include "kvxl_eth.h"
#include "kvxl_mod.h"
#include "kvxl_diag.h"
#include "kvxl_fcpt.h"
#include "kvxl_ioc_cmd.h"
#include "kvxl_port.h"

#endif
