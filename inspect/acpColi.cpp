// Inspection command frame: registers "acpapi" with the shell.
#include "inspect/acpColi.h"

#include "platform/ose/ose.h"

// Placeholder until the inspection commands are built: registers nothing.
void Acp34drAcp34api_coliInit() {}
