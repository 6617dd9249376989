/* Resource identifiers shared by the resource script and the code. */
#pragma once

/* The icon group of the program and of the tray icon. */
#define NUVEXWIN_APP_ICON_RESOURCE_ID 1008
