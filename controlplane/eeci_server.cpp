// EECI server: its trace object is registered at load-module start-up.
#include "controlplane/eeci_server.h"

#include "frame/te_handlers.h"
#include "platform/ose/ose.h"

void ZorvEeciServer_initTrace() {
    Te_registerObject("ZORV_EECI_SERVER_IF", &zorvEeciServerIf);
}
