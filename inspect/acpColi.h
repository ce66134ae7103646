// The "acpapi" inspection commands: they run in the shell process that calls them.
#pragma once

void Acp34drAcp34api_coliInit();
