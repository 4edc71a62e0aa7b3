// Resource identifiers shared by zev2log.rc and the code.
#pragma once

#define IDI_ZEV2LOG 1
